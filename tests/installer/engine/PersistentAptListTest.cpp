#include "installer/engine/PersistentAptList.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string header = "## Persistent repositories for Moxel Products.\n";
const std::string moxelTree = "http://one.invalid/moxel/";
const std::string moxelLine = "deb " + moxelTree + "18.0.1/debian-12/extras bookworm main";
const std::string pagewrightTree = "http://two.invalid/pagewright/";
const std::string pagewrightLine =
    "deb [trusted=yes] " + pagewrightTree + "2.5.0/debian-12/dist bookworm main";

// A product's lines as this version writes them.
std::string productLines(const std::string& product, const std::string& line) {
    return "## Product " + product + "\n" + line + "\n## End of product " + product + "\n";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A run rewrites the lines of its own products only: those named after them and, in a list that names no
// product, the lines they gave; every other line stays where it was.
TEST(PersistentAptListTest, RunReplacesOnlyItsOwnProductsLines) {
    const std::string newMoxelLine = "deb " + moxelTree + "18.0.2/debian-12/extras bookworm main";
    const PersistentAptList::ProductLine newMoxel{"moxel", newMoxelLine, moxelTree};
    const PersistentAptList::ProductLine samePagewright{"pagewright", pagewrightLine, pagewrightTree};
    const std::string moxel = productLines("moxel", moxelLine);
    const std::string pagewright = productLines("pagewright", pagewrightLine);
    const std::string admin = "deb http://admin.invalid/ bookworm main\n";
    const std::string olderMoxelLine = "deb " + moxelTree + "17.0.0/debian-12/extras bookworm main";
    const struct {
        const char* name;
        std::string before;
        std::set<std::string> products;
        std::vector<PersistentAptList::ProductLine> formerLines;
        std::vector<PersistentAptList::ProductLine> lines;
        std::string after;
        std::vector<std::string> gone;
    } cases[] = {
        {"another product's line stays",
         header + moxel,
         {"pagewright"},
         {samePagewright},
         {samePagewright},
         header + moxel + pagewright,
         {}},
        {"the product's own line is replaced",
         header + moxel + pagewright,
         {"moxel"},
         {newMoxel},
         {newMoxel},
         header + pagewright + productLines("moxel", newMoxelLine),
         {moxelLine}},
        // The administrator's lines before, between and after the products' stay where they were.
        {"the administrator's lines around the product's stay",
         header + admin + moxel + "# between\n" + pagewright + admin,
         {"moxel", "pagewright"},
         {newMoxel, samePagewright},
         {newMoxel, samePagewright},
         header + admin + "# between\n" + admin + productLines("moxel", newMoxelLine) + pagewright,
         {moxelLine, pagewrightLine}},
        // A product's lines written without their end line run to the next product's. Of them only the
        // product's own go with it; another product's stay as they were written.
        {"products' lines written without end lines",
         header + "## Product moxel\n" + moxelLine + "\n## Product pagewright\n" + pagewrightLine + "\n",
         {"moxel"},
         {newMoxel},
         {newMoxel},
         header + "## Product pagewright\n" + pagewrightLine + "\n" + productLines("moxel", newMoxelLine),
         {moxelLine}},
        // The administrator's lines after a product's lines whose end line is missing stay, also when the
        // product goes.
        {"the administrator's lines after a product's lines without their end line",
         header + "## Product moxel\n" + olderMoxelLine + "\n" + admin + moxelLine +
             "\n## Product pagewright\n" + pagewrightLine + "\n# after pagewright\n",
         {"moxel", "pagewright"},
         {newMoxel, samePagewright},
         {newMoxel},
         header + admin + "# after pagewright\n" + productLines("moxel", newMoxelLine),
         {olderMoxelLine, moxelLine, pagewrightLine}},
        {"a list that names no product keeps the lines of others",
         header + moxelLine + "\n",
         {"pagewright"},
         {samePagewright},
         {samePagewright},
         header + moxelLine + "\n" + pagewright,
         {}},
        // The line the product gave, signature option aside, is its own; the administrator's line stays.
        {"a list that names no product gives up the run's product's line",
         header + "deb http://two.invalid/pagewright/2.5.0/debian-12/dist bookworm main\n" + moxelLine +
             "\n# deb http://admin.invalid/ bookworm main\n",
         {"pagewright"},
         {samePagewright},
         {samePagewright},
         header + moxelLine + "\n# deb http://admin.invalid/ bookworm main\n" + pagewright,
         {"deb http://two.invalid/pagewright/2.5.0/debian-12/dist bookworm main"}},
        // So is its line of the release it had before an upgrade, or before its removal.
        {"a list that names no product gives up the line of the product's earlier release",
         header + admin + moxelLine + "\n" + pagewrightLine + "\n",
         {"moxel"},
         {newMoxel},
         {newMoxel},
         header + admin + pagewrightLine + "\n" + productLines("moxel", newMoxelLine),
         {moxelLine}},
        {"a product whose sources were dropped keeps no line",
         header + moxel + pagewright,
         {"moxel", "pagewright"},
         {{"moxel", moxelLine, moxelTree}, samePagewright},
         {{"moxel", moxelLine, moxelTree}},
         header + moxel,
         {moxelLine, pagewrightLine}},
        {"a product whose sources were dropped keeps no line of an earlier release",
         header + olderMoxelLine + "\n" + admin,
         {"moxel"},
         {{"moxel", moxelLine, moxelTree}},
         {},
         header + admin,
         {olderMoxelLine}},
        // apt reads a list an editor saved with DOS line ends; the lines that name products still do.
        {"a list with DOS line ends",
         "## Persistent repositories for Moxel Products.\r\n## Product moxel\r\n" + moxelLine +
             "\r\n## End of product moxel\r\n## Product pagewright\r\n" + pagewrightLine +
             "\r\n## End of product pagewright\r\n" + admin,
         {"moxel"},
         {newMoxel},
         {newMoxel},
         header + "## Product pagewright\n" + pagewrightLine + "\r\n## End of product pagewright\n" + admin +
             productLines("moxel", newMoxelLine),
         {moxelLine + "\r"}},
        {"no list yet",
         "",
         {"moxel"},
         {{"moxel", moxelLine, moxelTree}},
         {{"moxel", moxelLine, moxelTree}},
         header + moxel,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PersistentAptList list(linesOf(c.before));
        EXPECT_EQ(list.replace(c.products, c.formerLines, c.lines), c.gone);
        EXPECT_EQ(list.text(), c.after);
        // What is written reads back as the same list.
        PersistentAptList again(linesOf(list.text()));
        EXPECT_EQ(again.text(), c.after);
    }
}

// A line of no product is the product's when it is the product's line of any release on the same source:
// the product's tree, one directory for the release, then the same path, distribution and components.
// Any other line stays, whatever the product's upgrade or removal.
TEST(PersistentAptListTest, LinesOfNoProductGoOnlyWhenTheyAreTheProductsLineOfARelease) {
    const std::string newMoxelLine = "deb " + moxelTree + "18.0.2/debian-12/extras bookworm main";
    const struct {
        std::string line;
        std::string tree;
        bool goes;
    } cases[] = {
        {moxelLine, moxelTree, true},
        {"deb [trusted=yes] " + moxelTree + "17.0.0/debian-12/extras bookworm main", moxelTree, true},
        {"deb " + moxelTree + "18.0.2/debian-12/extras bookworm main\r", moxelTree, true},
        // Another source, another product, another path, distribution or components.
        {"deb http://mirror.invalid/moxel/18.0.1/debian-12/extras bookworm main", moxelTree, false},
        {"deb https://one.invalid/moxel/18.0.1/debian-12/extras bookworm main", moxelTree, false},
        {"deb http://one.invalid/pagewright/18.0.1/debian-12/extras bookworm main", moxelTree, false},
        {"deb " + moxelTree + "18.0.1/debian-12/dist bookworm main", moxelTree, false},
        {"deb " + moxelTree + "18.0.1/debian-11/extras bookworm main", moxelTree, false},
        {"deb " + moxelTree + "18.0.1/debian-12/extras bullseye main", moxelTree, false},
        {"deb " + moxelTree + "18.0.1/debian-12/extras bookworm main contrib", moxelTree, false},
        // Deeper in the tree, or out of it, is no release of the product.
        {"deb " + moxelTree + "addons/18.0.1/debian-12/extras bookworm main", moxelTree, false},
        {"deb " + moxelTree + "../debian-12/extras bookworm main", moxelTree, false},
        {"deb " + moxelTree + "./debian-12/extras bookworm main", moxelTree, false},
        {"deb " + moxelTree + "/debian-12/extras bookworm main", moxelTree, false},
        {"deb-src " + moxelTree + "18.0.1/debian-12/extras bookworm main", moxelTree, false},
        {"# deb " + moxelTree + "18.0.1/debian-12/extras bookworm main", moxelTree, false},
        // A product without a directory of its own on the source keeps other releases' lines.
        {moxelLine, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " under " + c.tree);
        const std::vector<PersistentAptList::ProductLine> own{{"moxel", newMoxelLine, c.tree}};
        for (const auto& run : {own, std::vector<PersistentAptList::ProductLine>()}) {
            PersistentAptList list(linesOf(header + c.line + "\n"));
            list.replace({"moxel"}, own, run);
            std::string after = header;
            if (!c.goes)
                after += c.line + "\n";
            if (!run.empty())
                after += productLines("moxel", newMoxelLine);
            EXPECT_EQ(list.text(), after) << (run.empty() ? "removal" : "upgrade");
        }
    }
}

} // namespace
