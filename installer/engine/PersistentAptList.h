#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// The lasting APT list that the products' runs share: each product's lines follow a line that names
// the product and end with a line that ends it. Other lines belong to no product: those of a list
// written before products were named, and any the administrator added before, between or after the
// products' lines. A product line without its end line, as written before, runs to the next product.
class PersistentAptList {
public:
    static const char* const header;
    static const char* const productMark;
    static const char* const productEndMark;

    // A product and one of its "deb" lines.
    using ProductLine = std::pair<std::string, std::string>;

    // The list's lines as the file holds them (none when there is no file).
    explicit PersistentAptList(const std::vector<std::string>& lines);

    // The products' lines are replaced by `lines`: the lines named after them go, and so do the lines of
    // no product that are one of `formerLines` (apt options aside), theirs in a list of an earlier
    // version. Other lines stay where they were. Returns the lines that went.
    std::vector<std::string> replace(const std::set<std::string>& products,
                                     const std::set<std::string>& formerLines,
                                     const std::vector<ProductLine>& lines);

    std::string text() const;

private:
    // The lines of a product, or lines of none, in the order of the list.
    struct Part {
        bool ofProduct = false;
        std::string product;
        std::vector<std::string> lines;
    };
    std::vector<Part> parts;
};
