#include "common/packages/DeferredFiles.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/FileOwners.h"
#include "common/runtime/md5rep.h"

#include <algorithm>
#include <cstring>

namespace {

// Fills room made at the end of a string at once.
class Writer {
public:
    Writer(std::string& text, size_t size) : at(grow(text, size)) {}
    template <class T> void put(T value) { write(&value, sizeof value); }
    void write(const void* data, size_t size) {
        memcpy(at, data, size);
        at += size;
    }

private:
    static char* grow(std::string& text, size_t size) {
        const size_t start = text.size();
        text.resize(start + size);
        return text.data() + start;
    }

    char* at;
};

template <class T> T take(const char*& at) {
    T value;
    memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

// The length of the start `a` and `b` share, at most `limit`; compared a word at a time.
size_t sharedLength(const char* a, const char* b, size_t limit) {
    size_t length = 0;
    for (uint64_t x, y; length + sizeof x <= limit; length += sizeof x) {
        memcpy(&x, a + length, sizeof x);
        memcpy(&y, b + length, sizeof y);
        if (x != y)
            break;
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

std::string_view takeText(const char*& at) {
    const std::string_view text(at);
    at += text.size() + 1;
    return text;
}

} // namespace

std::string DeferredFiles::Entry::digestOrLink() const {
    if (!md5)
        return std::string(link);
    return util::md5ToHex(md5);
}

void DeferredFiles::encode(std::string& records, std::string& previousPath, const std::string& path, int mode,
                           const std::string& digestOrLink) {
    unsigned char digest[16];
    const bool regular = DependencyFile::fileType(mode) == DependencyFile::REGULAR;
    if (regular)
        DependencyFile::parseMd5(digestOrLink, digest);
    const size_t limit = std::min<size_t>({path.size(), previousPath.size(), UINT16_MAX});
    const auto shared = static_cast<uint16_t>(sharedLength(path.data(), previousPath.data(), limit));
    const size_t rest = path.size() - shared + 1;
    const content_t content = digestOrLink.empty() ? NO_CONTENT : regular ? MD5_CONTENT : LINK_CONTENT;
    const size_t contentSize = content == MD5_CONTENT    ? sizeof digest
                               : content == LINK_CONTENT ? digestOrLink.size() + 1
                                                         : 0;
    Writer out(records,
               sizeof shared + rest + sizeof(int32_t) + sizeof(uint64_t) + sizeof content + contentSize);
    out.put(shared);
    out.write(path.c_str() + shared, rest);
    out.put(static_cast<int32_t>(mode));
    out.put(FileOwners::digestOf(std::string_view(), path));
    out.put(content);
    if (content == MD5_CONTENT)
        out.write(digest, sizeof digest);
    else if (content == LINK_CONTENT)
        out.write(digestOrLink.c_str(), digestOrLink.size() + 1);
    previousPath = path;
}

template <class Visit> void DeferredFiles::walk(bool withPaths, Visit&& visit) const {
    std::string path;
    const char* at = records.data();
    const char* const end = at + records.size();
    while (at < end) {
        const auto shared = take<uint16_t>(at);
        const std::string_view rest = takeText(at);
        if (withPaths) {
            path.resize(shared);
            path.append(rest);
        }
        Entry entry{path, take<int32_t>(at), take<uint64_t>(at), nullptr, {}};
        const auto content = take<content_t>(at);
        if (content == MD5_CONTENT) {
            entry.md5 = reinterpret_cast<const unsigned char*>(at);
            at += 16;
        } else if (content == LINK_CONTENT) {
            entry.link = takeText(at);
        }
        visit(entry);
    }
}

void DeferredFiles::visit(const visitor_t& visitor) const {
    walk(true, visitor);
}

void DeferredFiles::visitDigests(const std::function<void(uint64_t pathDigest, int mode)>& visitor) const {
    walk(false, [&visitor](const Entry& entry) { visitor(entry.pathDigest, entry.mode); });
}

void DeferredFiles::makeOnce(const std::function<void()>& make) {
    std::call_once(once, [&] {
        make();
        std::string().swap(records);
        done.store(true, std::memory_order_release);
    });
}
