#include "common/packages/DeferredFiles.h"

#include "common/packages/DependencyFile.h"
#include "common/packages/FileOwners.h"
#include "common/runtime/md5rep.h"

#include <algorithm>
#include <cstring>

namespace {

template <class T> void put(std::string& records, T value) {
    records.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T> T take(const char*& at) {
    T value;
    memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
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
    uint16_t shared = 0;
    while (shared < limit && path[shared] == previousPath[shared])
        ++shared;
    put(records, shared);
    records.append(path.c_str() + shared, path.size() - shared + 1);
    put(records, static_cast<int32_t>(mode));
    put(records, FileOwners::digestOf(std::string_view(), path));
    if (digestOrLink.empty()) {
        put(records, NO_CONTENT);
    } else if (regular) {
        put(records, MD5_CONTENT);
        records.append(reinterpret_cast<const char*>(digest), sizeof digest);
    } else {
        put(records, LINK_CONTENT);
        records.append(digestOrLink.c_str(), digestOrLink.size() + 1);
    }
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
