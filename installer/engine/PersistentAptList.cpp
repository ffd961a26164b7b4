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

// A line that a product of the run gave, as apt reads it, and the lines of the product's other releases
// that it stands for: the same but for the one directory after the product's tree, where the release
// stands.
class FormerLine {
public:
    explicit FormerLine(const PersistentAptList::ProductLine& former) : text(withoutOptions(former.line)) {
        if (former.tree.empty())
            return;
        const std::string tree = "deb " + former.tree;
        if (text.compare(0, tree.size(), tree) != 0)
            return;
        const size_t slash = text.find('/', tree.size());
        if (slash == std::string::npos || slash == tree.size() ||
            slash > text.find_first_of(" \t", tree.size()))
            return;
        releaseAt = tree.size();
        releaseEnd = slash;
    }

    bool covers(const std::string& line) const {
        const std::string other = withoutOptions(line);
        if (other == text)
            return true;
        if (releaseAt == 0)
            return false;
        const size_t tail = text.size() - releaseEnd;
        if (other.size() <= releaseAt + tail || other.compare(0, releaseAt, text, 0, releaseAt) != 0 ||
            other.compare(other.size() - tail, tail, text, releaseEnd, tail) != 0)
            return false;
        const std::string release = other.substr(releaseAt, other.size() - tail - releaseAt);
        // A path that leaves the directory it names is no release of the product.
        return release.find_first_of("/ \t") == std::string::npos && release != "." && release != "..";
    }

private:
    std::string text;
    // Where the release stands in the text; 0 when the line stands only for itself.
    size_t releaseAt = 0;
    size_t releaseEnd = 0;
};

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
            if (inProduct)
                parts.back().open = true;
            parts.push_back({true, false, bare.substr(mark.size()), {}});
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
    if (inProduct)
        parts.back().open = true;
}

std::vector<std::string> PersistentAptList::replace(const std::set<std::string>& replaced,
                                                    const std::vector<ProductLine>& formerLines,
                                                    const std::vector<ProductLine>& lines) {
    const std::vector<FormerLine> former(formerLines.begin(), formerLines.end());
    std::vector<std::string> gone;
    const auto goes = [&](const std::string& line) {
        if (std::none_of(former.begin(), former.end(),
                         [&](const FormerLine& own) { return own.covers(line); }))
            return false;
        gone.push_back(line);
        return true;
    };

    std::vector<Part> kept;
    for (Part& part : parts) {
        if (part.ofProduct && !part.open) {
            if (replaced.count(part.product))
                gone.insert(gone.end(), part.lines.begin(), part.lines.end());
            else
                kept.push_back(std::move(part));
            continue;
        }
        part.lines.erase(std::remove_if(part.lines.begin(), part.lines.end(), goes), part.lines.end());
        // The line that names the product goes with it; the lines left stay where they were, of no product.
        if (part.ofProduct && replaced.count(part.product)) {
            part.ofProduct = part.open = false;
            part.product.clear();
        }
        kept.push_back(std::move(part));
    }
    parts = std::move(kept);
    const size_t firstNew = parts.size();
    for (const ProductLine& line : lines) {
        if (parts.size() == firstNew || parts.back().product != line.product)
            parts.push_back({true, false, line.product, {}});
        parts.back().lines.push_back(line.line);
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
        if (part.ofProduct && !part.open)
            text += productEndMark + part.product + "\n";
    }
    return text;
}
