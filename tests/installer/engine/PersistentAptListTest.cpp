#include "installer/engine/PersistentAptList.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string header = "## Persistent repositories for Moxel Products.\n";
const std::string moxelLine = "deb http://one.invalid/moxel/18.0.1/debian-12/extras bookworm main";
const std::string pagewrightLine =
    "deb [trusted=yes] http://two.invalid/pagewright/2.5.0/debian-12/dist bookworm main";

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
    const std::string newMoxelLine = "deb http://one.invalid/moxel/18.0.2/debian-12/extras bookworm main";
    const std::string moxel = productLines("moxel", moxelLine);
    const std::string pagewright = productLines("pagewright", pagewrightLine);
    const std::string admin = "deb http://admin.invalid/ bookworm main\n";
    const struct {
        const char* name;
        std::string before;
        std::set<std::string> products;
        std::set<std::string> formerLines;
        std::vector<PersistentAptList::ProductLine> lines;
        std::string after;
        std::vector<std::string> gone;
    } cases[] = {
        {"another product's line stays",
         header + moxel,
         {"pagewright"},
         {pagewrightLine},
         {{"pagewright", pagewrightLine}},
         header + moxel + pagewright,
         {}},
        {"the product's own line is replaced",
         header + moxel + pagewright,
         {"moxel"},
         {newMoxelLine},
         {{"moxel", newMoxelLine}},
         header + pagewright + productLines("moxel", newMoxelLine),
         {moxelLine}},
        // The administrator's lines before, between and after the products' stay where they were.
        {"the administrator's lines around the product's stay",
         header + admin + moxel + "# between\n" + pagewright + admin,
         {"moxel", "pagewright"},
         {newMoxelLine, pagewrightLine},
         {{"moxel", newMoxelLine}, {"pagewright", pagewrightLine}},
         header + admin + "# between\n" + admin + productLines("moxel", newMoxelLine) + pagewright,
         {moxelLine, pagewrightLine}},
        // A product's lines written without their end line run to the next product's.
        {"products' lines written without end lines",
         header + "## Product moxel\n" + moxelLine + "\n## Product pagewright\n" + pagewrightLine + "\n",
         {"moxel"},
         {newMoxelLine},
         {{"moxel", newMoxelLine}},
         header + pagewright + productLines("moxel", newMoxelLine),
         {moxelLine}},
        {"a list that names no product keeps the lines of others",
         header + moxelLine + "\n",
         {"pagewright"},
         {pagewrightLine},
         {{"pagewright", pagewrightLine}},
         header + moxelLine + "\n" + pagewright,
         {}},
        // The line the product gave, signature option aside, is its own; the administrator's line stays.
        {"a list that names no product gives up the run's product's line",
         header + "deb http://two.invalid/pagewright/2.5.0/debian-12/dist bookworm main\n" + moxelLine +
             "\n# deb http://admin.invalid/ bookworm main\n",
         {"pagewright"},
         {pagewrightLine},
         {{"pagewright", pagewrightLine}},
         header + moxelLine + "\n# deb http://admin.invalid/ bookworm main\n" + pagewright,
         {"deb http://two.invalid/pagewright/2.5.0/debian-12/dist bookworm main"}},
        {"a product whose sources were dropped keeps no line",
         header + moxel + pagewright,
         {"moxel", "pagewright"},
         {moxelLine, pagewrightLine},
         {{"moxel", moxelLine}},
         header + moxel,
         {moxelLine, pagewrightLine}},
        // apt reads a list an editor saved with DOS line ends; the lines that name products still do.
        {"a list with DOS line ends",
         "## Persistent repositories for Moxel Products.\r\n## Product moxel\r\n" + moxelLine +
             "\r\n## End of product moxel\r\n## Product pagewright\r\n" + pagewrightLine +
             "\r\n## End of product pagewright\r\n" + admin,
         {"moxel"},
         {newMoxelLine},
         {{"moxel", newMoxelLine}},
         header + "## Product pagewright\n" + pagewrightLine + "\r\n## End of product pagewright\n" + admin +
             productLines("moxel", newMoxelLine),
         {moxelLine + "\r"}},
        {"no list yet", "", {"moxel"}, {moxelLine}, {{"moxel", moxelLine}}, header + moxel, {}},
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

} // namespace
