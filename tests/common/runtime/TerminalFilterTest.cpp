#include "common/runtime/TerminalFilter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// What the terminal got from a stream with the filter in front of it.
class TerminalFilterTest : public ::testing::Test {
protected:
    std::ostringstream terminal;
    TerminalFilter filter{terminal.rdbuf()};
    std::ostream out{&filter};
};

TEST_F(TerminalFilterTest, EachWriteReachesTheTerminalAtOnceWithoutControlCharacters) {
    out << "Moxel \x1b]0;title\x07\x1b[31mExample";
    EXPECT_EQ(terminal.str(), "Moxel ]0;title[31mExample");
    out.put('\x1b');
    out.put('\n');
    EXPECT_EQ(terminal.str(), "Moxel ]0;title[31mExample\n");
}

// A character that the writes cut waits for its rest; a byte that is no character's becomes '?'.
TEST_F(TerminalFilterTest, CharactersCutBetweenWritesArriveWhole) {
    out << "caf\xc3";
    EXPECT_EQ(terminal.str(), "caf");
    out << "\xa9 \xe8\xaa";
    EXPECT_EQ(terminal.str(), "caf\xc3\xa9 ");
    out << "\x9e";
    out.put('\xf0');
    out.put('\x9f');
    out.put('\x93');
    out.put('\xa6');
    out << "\xe8 \xff" << std::flush;
    EXPECT_EQ(terminal.str(), "caf\xc3\xa9 \xe8\xaa\x9e\xf0\x9f\x93\xa6? ?");
}

} // namespace
