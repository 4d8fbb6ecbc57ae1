/*
 * Runs platform::CountArgs and platform::SplitTail over a table of command tails, each listed with
 * the arguments it must give. The table's test asks for every argument by its number from 1, then
 * for one past the last; a separate test uses a buffer of three characters to see where an
 * argument is cut and when that is told.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tail.h"
#include "tests/support/case_name.h"

namespace {

CBytes Of(const std::string& s) { return {reinterpret_cast<const u8*>(s.data()), static_cast<u16>(s.size())}; }

struct Split {
    std::string arg;
    bool cut;
};

// Argument n of the tail, into a buffer of room characters.
Split Arg(const std::string& tail, u16 n, u16 room) {
    // One character more than SplitTail is told of: the '#' in it must survive, which shows a
    // write past room.
    std::vector<char> buf(room + 1, '#');
    // len and cut start at values that no case expects of an argument that fits, so a SplitTail
    // that left either unset would be noticed.
    u16 len = 0xFFFF;
    bool cut = true;
    platform::SplitTail(Of(tail), n, {buf.data(), room}, len, cut);
    EXPECT_EQ(buf[room], '#') << "written past the buffer";
    return {std::string(buf.data(), len), cut};
}

struct TailCase {
    const char* name;
    std::string tail;
    std::vector<std::string> args;  // every argument, as SplitTail gives it
};

class TailTest : public testing::TestWithParam<TailCase> {};

TEST_P(TailTest, CountsAndSplitsEveryArgument) {
    const TailCase& c = GetParam();
    EXPECT_EQ(platform::CountArgs(Of(c.tail)), c.args.size());
    for (u16 n = 1; n <= c.args.size(); ++n) {
        Split s = Arg(c.tail, n, 200);
        EXPECT_EQ(s.arg, c.args[n - 1]) << "argument " << n;
        EXPECT_FALSE(s.cut) << "argument " << n;
    }
    // Past the last argument: nothing, and nothing cut.
    Split past = Arg(c.tail, static_cast<u16>(c.args.size() + 1), 200);
    EXPECT_EQ(past.arg, "");
    EXPECT_FALSE(past.cut);
}

// One blank, 125 times a and one b make 127 characters, the most that count; k128 has a c as its
// 128th, which must not show up in the argument.
const std::string k127 = " " + std::string(125, 'a') + "b";
const std::string k128 = " " + std::string(125, 'a') + "bc";

INSTANTIATE_TEST_SUITE_P(
    Table, TailTest,
    testing::Values(TailCase{"Empty", "", {}},
                    TailCase{"BlanksOnly", "    ", {}},
                    TailCase{"CrOnly", "\r", {}},
                    TailCase{"TwoArguments", " 1 read", {"1", "read"}},
                    TailCase{"RunsOfBlanks", "   1    read  ", {"1", "read"}},
                    TailCase{"TabBelongsToTheArgument", " 1\tread", {"1\tread"}},
                    TailCase{"CrEndsTheTail", " 1\r read", {"1"}},
                    TailCase{"QuotedBlank", " \"a b\" c", {"a b", "c"}},
                    TailCase{"QuotePairAlone", " \"\" c", {"", "c"}},
                    TailCase{"ClosingQuoteEndsTheArgument", " \"a\"b", {"a", "b"}},
                    TailCase{"QuoteInsideAWord", " a\"b c\"d", {"ab c", "d"}},
                    TailCase{"UnclosedQuoteToTheEnd", " \"a b", {"a b"}},
                    TailCase{"UnclosedQuoteToTheCr", " \"a b\r c", {"a b"}},
                    TailCase{"Tail127", k127, {std::string(125, 'a') + "b"}},
                    TailCase{"Past127Ignored", k128, {std::string(125, 'a') + "b"}},
                    TailCase{"Past127NoNewArgument", k127 + " x", {std::string(125, 'a') + "b"}}),
    CaseName());

TEST(TailCut, AnArgumentPastTheBufferIsCutAndSaysSo) {
    Split s = Arg(" 12345 6", 1, 3);
    EXPECT_EQ(s.arg, "123");
    EXPECT_TRUE(s.cut);
    // An argument of exactly room characters is whole: 123 fills the three places and cut stays
    // false.
    Split exact = Arg(" 123 6", 1, 3);
    EXPECT_EQ(exact.arg, "123");
    EXPECT_FALSE(exact.cut);
    Split next = Arg(" 12345 6", 2, 3);
    EXPECT_EQ(next.arg, "6");
    EXPECT_FALSE(next.cut) << "a cut is told only for the argument asked";
}

}  // namespace
