#include "installer/engine/PersistentAptList.h"

#include "common/runtime/util.h"

#include <algorithm>

namespace {

// The line as apt reads its source: without the options in brackets and the blanks around.
std::string withoutOptions(const std::string& line) {
    std::string text = util::trim(line);
    const size_t open = text.find(" [");
    if (open != std::string::npos && text.compare(0, open, "deb") == 0) {
        const size_t close = text.find(']', open);
        if (close != std::string::npos)
            text.erase(open, close + 1 - open);
    }
    return text;
}

// The line without the carriage return that an editor of DOS line ends leaves, which apt ignores.
std::string withoutCarriageReturn(const std::string& line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

} // namespace

const char* const PersistentAptList::header = "## Persistent repositories for Moxel Products.";
const char* const PersistentAptList::productMark = "## Product ";
const char* const PersistentAptList::productEndMark = "## End of product ";

PersistentAptList::PersistentAptList(const std::vector<std::string>& lines) {
    const std::string mark = productMark;
    bool inProduct = false;
    for (const std::string& line : lines) {
        const std::string bare = withoutCarriageReturn(line);
        if (bare == header)
            continue;
        if (bare.compare(0, mark.size(), mark) == 0) {
            parts.push_back({true, bare.substr(mark.size()), {}});
            inProduct = true;
            continue;
        }
        if (inProduct && bare == productEndMark + parts.back().product) {
            inProduct = false;
            continue;
        }
        if (!inProduct && (parts.empty() || parts.back().ofProduct))
            parts.push_back({});
        parts.back().lines.push_back(line);
    }
}

std::vector<std::string> PersistentAptList::replace(const std::set<std::string>& replaced,
                                                    const std::set<std::string>& formerLines,
                                                    const std::vector<ProductLine>& lines) {
    std::set<std::string> former;
    for (const std::string& line : formerLines)
        former.insert(withoutOptions(line));
    std::vector<std::string> gone;
    const auto goes = [&](const std::string& line) {
        if (!former.count(withoutOptions(line)))
            return false;
        gone.push_back(line);
        return true;
    };

    std::vector<Part> kept;
    for (Part& part : parts) {
        if (!part.ofProduct) {
            part.lines.erase(std::remove_if(part.lines.begin(), part.lines.end(), goes), part.lines.end());
            kept.push_back(std::move(part));
        } else if (replaced.count(part.product)) {
            gone.insert(gone.end(), part.lines.begin(), part.lines.end());
        } else {
            kept.push_back(std::move(part));
        }
    }
    parts = std::move(kept);
    const size_t firstNew = parts.size();
    for (const ProductLine& line : lines) {
        if (parts.size() == firstNew || parts.back().product != line.first)
            parts.push_back({true, line.first, {}});
        parts.back().lines.push_back(line.second);
    }
    return gone;
}

std::string PersistentAptList::text() const {
    std::string text = std::string(header) + "\n";
    for (const Part& part : parts) {
        if (part.ofProduct)
            text += productMark + part.product + "\n";
        for (const std::string& line : part.lines)
            text += line + "\n";
        if (part.ofProduct)
            text += productEndMark + part.product + "\n";
    }
    return text;
}
