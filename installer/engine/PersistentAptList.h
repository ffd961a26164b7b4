#pragma once

#include <set>
#include <string>
#include <vector>

// The lasting APT list that the products' runs share: each product's lines follow a line that names
// the product and end with a line that ends it. Other lines belong to no product: those of a list
// written before products were named, and any the administrator added before, between or after the
// products' lines. A product's lines written without their end line, as before, run to the next
// product's; of them, only those that are shown to be its own (below) go with the product.
class PersistentAptList {
public:
    static const char* const header;
    static const char* const productMark;
    static const char* const productEndMark;

    // A product and one of its "deb" lines, with the directory on the line's source under which the
    // product's releases stand, each in a directory of its own ("" when the product has no directory
    // of its own there).
    struct ProductLine {
        std::string product;
        std::string line;
        std::string tree;
    };

    // The list's lines as the file holds them (none when there is no file).
    explicit PersistentAptList(const std::vector<std::string>& lines);

    // The products' lines are replaced by `lines`. What goes: the lines named after the products, and
    // the lines of no product, or of a product's lines without their end line, that one of
    // `formerLines` shows to be theirs: that line itself (apt options aside), or the same line of
    // another release of its product, in the release's own directory of the product's tree. Other
    // lines stay where they were. Returns the lines that went.
    std::vector<std::string> replace(const std::set<std::string>& products,
                                     const std::vector<ProductLine>& formerLines,
                                     const std::vector<ProductLine>& lines);

    std::string text() const;

private:
    // The lines of a product, or lines of none, in the order of the list.
    struct Part {
        bool ofProduct = false;
        // A product's lines whose end line is missing.
        bool open = false;
        std::string product;
        std::vector<std::string> lines;
    };
    std::vector<Part> parts;
};
