#pragma once

#include <string>

// The parameters file of a product, where the installer hands the setting values, passwords among
// them, to the product's scripts. The path comes from the installation source, so the installer
// never writes to a file that is not its own: the file is made new (O_CREAT|O_EXCL|O_NOFOLLOW,
// mode 0600) in a directory that belongs to root and that no one else may write to unless it is
// sticky, and an existing file at the path is refused unless the caller vouches for it.
class ParametersFile {
public:
    // Relative names are taken below this directory.
    static const char* const root;

    // The path a build's name stands for: an absolute name as it is, a relative one below root;
    // "" for an empty name. A name that is no file path, or a relative one that leads out of root,
    // raises an error of the description.
    static std::string pathOf(const std::string& productId, const std::string& named);

    // `path` as pathOf gives it, not empty.
    ParametersFile(std::string productId, std::string path);

    // Raises when the file cannot be made: its directory is missing or unsafe, a link, directory,
    // device or pipe is at the path, or a regular file that is not `replaceable` (a file the
    // installer left there itself).
    void check(bool replaceable) const;
    // The digest of the contents of the file when it is as write() leaves it (a regular file, root's,
    // readable and writable by root alone, in a directory that check() takes), so that a file changed since
    // can be told apart; "" when it is not or cannot be read.
    std::string contentDigest() const;
    // Makes the file with the content: written beside it, synced, then linked to the path, or
    // renamed over it when it is `replaceable`. Raises as check() does.
    void write(const std::string& content, bool replaceable) const;

    const std::string& path() const { return filePath; }

private:
    class Directory;

    std::string productId;
    std::string filePath;
};
