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

PersistentAptList::PersistentAptList(const std::vector<std::string>& lines) {
    const std::string mark = productMark;
    for (const std::string& line : lines) {
        const std::string bare = withoutCarriageReturn(line);
        if (bare == header)
            continue;
        if (bare.compare(0, mark.size(), mark) == 0)
            products.push_back({bare.substr(mark.size()), {}});
        else
            (products.empty() ? linesOfNoProduct : products.back().lines).push_back(line);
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
    linesOfNoProduct.erase(std::remove_if(linesOfNoProduct.begin(), linesOfNoProduct.end(), goes),
                           linesOfNoProduct.end());

    std::vector<Group> kept;
    for (Group& group : products) {
        if (replaced.count(group.product))
            gone.insert(gone.end(), group.lines.begin(), group.lines.end());
        else
            kept.push_back(std::move(group));
    }
    products = std::move(kept);
    const size_t firstNew = products.size();
    for (const ProductLine& line : lines) {
        if (products.size() == firstNew || products.back().product != line.first)
            products.push_back({line.first, {}});
        products.back().lines.push_back(line.second);
    }
    return gone;
}

std::string PersistentAptList::text() const {
    std::string text = std::string(header) + "\n";
    for (const std::string& line : linesOfNoProduct)
        text += line + "\n";
    for (const Group& group : products) {
        text += productMark + group.product + "\n";
        for (const std::string& line : group.lines)
            text += line + "\n";
    }
    return text;
}
