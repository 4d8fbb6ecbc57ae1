/*
 * Checks the hex reading and writing, comparison, byte counting and stepping by one of unsigned
 * numbers kept as byte vectors, lowest byte first. The width of a number is the size of its
 * vector, so the same value can stand in several widths. Table rows go through parameterized
 * fixtures, while the few cases that need a special buffer are plain tests. The calls work in
 * place on the vectors, which are then compared whole, so untouched or stray bytes show up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numbers/lc.h"

namespace {

using Num = std::vector<u8>;

// The result points into the vector's own storage, so what a call writes is seen in n. The vector
// must outlive it and not be resized meanwhile, and sizes above 65535 would be cut by the cast.
Bytes B(Num& n) { return {n.data(), static_cast<u16>(n.size())}; }

struct HexCase {
    std::string text;
    size_t width;
    bool ok;
    Num bytes;  // lowest first; checked only when ok
};

class HexToNumTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexToNumTest, ParsesOrRefuses) {
    const HexCase& c = GetParam();
    // The 0xEE filling shows a high byte left unwritten: "abc" at width 4 must give BC 0A 00 00,
    // not BC 0A EE EE.
    Num n(c.width, 0xEE);
    bool ok = lc::HexToNum(B(n), {c.text.data(), static_cast<u16>(c.text.size())});
    EXPECT_EQ(ok, c.ok);
    // After a refusal the bytes are not looked at, so these rows promise nothing about them.
    if (c.ok) {
        EXPECT_EQ(n, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexToNumTest,
    testing::Values(HexCase{"1A2b", 4, true, {0x2B, 0x1A, 0, 0}},
                    HexCase{"00000000ff", 4, true, {0xFF, 0, 0, 0}},
                    HexCase{"FFFFFFFF", 4, true, {0xFF, 0xFF, 0xFF, 0xFF}},
                    HexCase{"abc", 4, true, {0xBC, 0x0A, 0, 0}},
                    HexCase{"0", 8, true, {0, 0, 0, 0, 0, 0, 0, 0}},
                    HexCase{"123456789", 4, false, {}}, HexCase{"100000000", 4, false, {}},
                    HexCase{"100", 1, false, {}}, HexCase{"0100", 1, false, {}},
                    HexCase{"000FF", 1, true, {0xFF}}, HexCase{"0x10", 4, false, {}},
                    HexCase{"10h", 4, false, {}}, HexCase{"+1", 4, false, {}},
                    HexCase{"-1", 4, false, {}}, HexCase{" 1", 4, false, {}},
                    HexCase{"1 2", 4, false, {}}, HexCase{"1 ", 4, false, {}},
                    HexCase{"g", 4, false, {}}, HexCase{"Z1", 4, false, {}},
                    HexCase{"1z", 4, false, {}},
                    // Surplus zeros beyond the width pass; any other digit there fails.
                    HexCase{"00000000000000000012", 8, true, {0x12, 0, 0, 0, 0, 0, 0, 0}},
                    HexCase{"10000000000000000", 8, false, {}}));

TEST(HexToNum, EmptyTextLeavesNumberAlone) {
    Num n{1, 2, 3, 4};
    EXPECT_FALSE(lc::HexToNum(B(n), View("")));
    EXPECT_EQ(n, (Num{1, 2, 3, 4}));
}

// With no NUL to stop at, the reading must end by the array's length. The odd digit count leaves
// the top digit alone in its byte: "123" gives 23 01.
TEST(HexToNum, TextFillingItsBufferIsReadWhole) {
    const char text[3] = {'1', '2', '3'};  // no NUL
    Num n(4, 0);
    EXPECT_TRUE(lc::HexToNum(B(n), View(text)));
    EXPECT_EQ(n, (Num{0x23, 0x01, 0, 0}));
}

struct FormatCase {
    Num number;
    // Counts bytes of the number, not digits: 2 of {2B, 1A, 0, 0} give "1A2B".
    u16 count;
    size_t capacity;
    bool ok;
    std::string text;  // the buffer's bytes up to capacity, "|" for NUL
};

class NumToHexNTest : public testing::TestWithParam<FormatCase> {};

TEST_P(NumToHexNTest, WritesDigits) {
    // A copy, as B takes only a Num that may be changed and GetParam returns a const one.
    FormatCase c = GetParam();
    std::string buf(c.capacity, '#');
    bool ok = lc::NumToHexN({buf.data(), static_cast<u16>(buf.size())}, B(c.number), c.count);
    EXPECT_EQ(ok, c.ok);
    // NULs become "|" because an expected text written as a literal would end at its first NUL.
    for (char& ch : buf) {
        if (ch == '\0') ch = '|';
    }
    EXPECT_EQ(buf, c.text);
}

// A count past the number's size is cut to it (10 of 8 bytes give 16 digits), and a count of 0
// still writes "0". Eight digits in 8 bytes succeed without a NUL; in 4 bytes the call fails with
// the highest digits, "1234", left there.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumToHexNTest,
    testing::Values(FormatCase{{0, 0, 0, 0}, 4, 16, true, "00000000|#######"},
                    FormatCase{{5}, 1, 4, true, "05|#"},
                    FormatCase{{0x2B, 0x1A, 0, 0}, 2, 8, true, "1A2B|###"},
                    FormatCase{{0x2B, 0x1A, 0, 0}, 4, 9, true, "00001A2B|"},
                    FormatCase{{1, 2, 3, 4, 5, 6, 7, 8}, 10, 17, true, "0807060504030201|"},
                    FormatCase{{0x78, 0x56, 0x34, 0x12}, 4, 4, false, "1234"},
                    FormatCase{{0x78, 0x56, 0x34, 0x12}, 4, 8, true, "12345678"},
                    FormatCase{{0xAB}, 0, 3, true, "0|#"},
                    FormatCase{{0xCD, 0xAB}, 2, 1, false, "A"}));

TEST(NumToHex, ShowsEveryByte) {
    Num n{0xEF, 0xCD, 0xAB, 0x89};
    char text[16];
    // Must stop the test on failure, since text starts uninitialized and the next check reads it
    // up to a NUL.
    ASSERT_TRUE(lc::NumToHex(View(text), B(n)));
    EXPECT_STREQ(text, "89ABCDEF");
}

struct CompareCase {
    Num a, b;
    int result;
};

class CompareTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, ComparesByValue) {
    CompareCase c = GetParam();
    EXPECT_EQ(lc::Compare(B(c.a), B(c.b)), c.result);
    // Swapping the operands must flip the sign, which also covers the shorter number on either
    // side.
    EXPECT_EQ(lc::Compare(B(c.b), B(c.a)), -c.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareTest,
                         testing::Values(CompareCase{{0, 1, 0, 0}, {0xFF, 0, 0, 0}, 1},
                                         CompareCase{{7, 0, 0, 0}, {7}, 0},
                                         CompareCase{{0xFF}, {0, 1, 0, 0}, -1},
                                         CompareCase{{0, 0, 0, 0}, {0}, 0},
                                         CompareCase{{1, 0, 0, 2}, {2, 0, 0, 1}, 1},
                                         CompareCase{{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, 1}));

// Zero still counts as one byte, and a zero low byte counts when a higher one is set: {0, 1, 0, 0}
// is 256 and takes 2.
TEST(SigBytes, CountsUpToHighestNonzeroByte) {
    Num zero{0, 0, 0, 0}, two{0, 1, 0, 0}, four{0, 0, 0, 1};
    EXPECT_EQ(lc::SigBytes(B(zero)), 1);
    EXPECT_EQ(lc::SigBytes(B(two)), 2);
    EXPECT_EQ(lc::SigBytes(B(four)), 4);
}

struct StepCase {
    Num before;
    bool up;
    Num after;
};

class StepTest : public testing::TestWithParam<StepCase> {};

TEST_P(StepTest, StepsByOneWithWrap) {
    StepCase c = GetParam();
    if (c.up) {
        lc::Inc(B(c.before));
    } else {
        lc::Dec(B(c.before));
    }
    EXPECT_EQ(c.before, c.after);
}

// A carry or borrow runs up through the bytes, as 255 to 256 turns FF 00 into 00 01, and past the
// top byte it is lost, so the width stays.
INSTANTIATE_TEST_SUITE_P(Cases, StepTest,
                         testing::Values(StepCase{{0xFF, 0xFF, 0xFF, 0xFF}, true, {0, 0, 0, 0}},
                                         StepCase{{0xFF}, true, {0}},
                                         StepCase{{0xFF, 0, 0, 0}, true, {0, 1, 0, 0}},
                                         StepCase{{0, 0, 0, 0}, false, {0xFF, 0xFF, 0xFF, 0xFF}},
                                         StepCase{{0, 1, 0, 0}, false, {0xFF, 0, 0, 0}},
                                         StepCase{{5}, false, {4}}));

}  // namespace
