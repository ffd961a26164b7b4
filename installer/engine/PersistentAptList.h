#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// The lasting APT list that the products' runs share: each product's lines follow a line that names
// the product. Lines before the first such line belong to no product: those of a list written before
// products were named, and any the administrator added.
class PersistentAptList {
public:
    static const char* const header;
    static const char* const productMark;

    // A product and one of its "deb" lines.
    using ProductLine = std::pair<std::string, std::string>;

    // The list's lines as the file holds them (none when there is no file).
    explicit PersistentAptList(const std::vector<std::string>& lines);

    // The products' lines are replaced by `lines`: the lines named after them go, and so do the lines of
    // no product that are one of `formerLines` (apt options aside), theirs in a list of an earlier
    // version. Other products' lines stay. Returns the lines that went.
    std::vector<std::string> replace(const std::set<std::string>& products,
                                     const std::set<std::string>& formerLines,
                                     const std::vector<ProductLine>& lines);

    std::string text() const;

private:
    struct Group {
        std::string product;
        std::vector<std::string> lines;
    };
    std::vector<std::string> linesOfNoProduct;
    std::vector<Group> products;
};
