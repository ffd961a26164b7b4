#pragma once

#include "common/packages/Dependency.h"
#include "common/packages/PooledString.h"

#include <memory>
#include <string>
#include <string_view>

// A file of a package: its path (split into interned directory and base name), its mode, and
// the digest of its content or, for anything but a regular file, the link target. Digests come
// from a pool that never gives memory back; use create() to make a shared entry.
class DependencyFile : public Dependency {
public:
    struct md5rep_t {
        unsigned char bytes[16];
    };

    enum file_type_t { REGULAR, DIRECTORY, SYMLINK, CHAR_DEVICE, BLOCK_DEVICE, SOCKET, PIPE };

    // A regular-file mode takes the text as a hexadecimal digest, any other mode as a link
    // target; an empty text gives neither. A bad digest raises and no entry is made.
    DependencyFile(const std::string& path, int mode, const std::string& digestOrLink, const Package* master);
    // The same from a digest already parsed, or null; a link text is taken as above.
    DependencyFile(std::string_view path, int mode, const unsigned char* md5Bytes, std::string_view link,
                   const Package* master);
    ~DependencyFile() = default;

    static DependencyPtr<DependencyFile> create(const std::string& path, int mode,
                                                const std::string& digestOrLink, const Package* master);
    static DependencyPtr<DependencyFile> create(std::string_view path, int mode,
                                                const unsigned char* md5Bytes, std::string_view link,
                                                const Package* master);

    // Paths match whatever their mode and digest.
    using Dependency::matches;
    using Dependency::sameName;

    std::string getName() const;
    bool matches(const Dependency* other) const;
    uint64_t hash() const;
    bool sameName(const Dependency* other) const;
    bool equals(const Dependency* other) const;
    dependency_ptr clone() const;
    std::ostream& print(std::ostream& out) const;

    // By the type bits; every unknown type, 0 included, is a regular file.
    static file_type_t fileType(int mode);
    // Exactly 32 or 64 hexadecimal digits, of which the first 32 are read; empty gives zeros.
    static void parseMd5(const std::string& text, unsigned char (&digest)[16]);

    // 32 lower-case hexadecimal digits of the digest, else the link text.
    std::string getDigestText() const;

    PooledString getDir() const { return dir; }
    PooledString getBase() const { return base; }
    int getMode() const { return mode; }
    // Null when the entry has no digest.
    const md5rep_t* getMd5() const { return md5; }
    PooledString getLink() const { return link; }

private:
    struct clone_tag {};

public:
    // For clone(): the same master and path, and nothing else.
    DependencyFile(const DependencyFile& other, clone_tag);

private:
    void setPath(std::string_view path);
    void setContent(const std::string& digestOrLink);
    // Sixteen bytes.
    void setMd5(const unsigned char* digest);

    // First, so that it fills the room the base class leaves at its end.
    int mode;
    PooledString dir;
    PooledString base;
    const md5rep_t* md5 = nullptr;
    PooledString link;
};
