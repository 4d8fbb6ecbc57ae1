#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/lc.h"
#include "tests/support/case_name.h"

namespace {

using Num = std::vector<u8>;

Bytes B(Num& n) { return {n.data(), static_cast<u16>(n.size())}; }

struct HexCase {
    const char* name;
    std::string text;
    size_t width;
    bool ok;
    Num bytes;  // lowest first; checked only when ok
};

class HexToNumTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexToNumTest, ParsesOrRefuses) {
    const HexCase& c = GetParam();
    Num n(c.width, 0xEE);
    bool ok = lc::HexToNum(B(n), {c.text.data(), static_cast<u16>(c.text.size())});
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(n, c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexToNumTest,
    testing::Values(HexCase{"MixedCase", "1A2b", 4, true, {0x2B, 0x1A, 0, 0}},
                    HexCase{"SurplusZeros", "00000000ff", 4, true, {0xFF, 0, 0, 0}},
                    HexCase{"AllOnes", "FFFFFFFF", 4, true, {0xFF, 0xFF, 0xFF, 0xFF}},
                    HexCase{"OddDigitCount", "abc", 4, true, {0xBC, 0x0A, 0, 0}},
                    HexCase{"ZeroIn8Bytes", "0", 8, true, {0, 0, 0, 0, 0, 0, 0, 0}},
                    HexCase{"NineDigits", "123456789", 4, false, {}},
                    HexCase{"OneBeyond32Bits", "100000000", 4, false, {}},
                    HexCase{"ThreeDigitsIn1Byte", "100", 1, false, {}},
                    HexCase{"ZeroThen100In1Byte", "0100", 1, false, {}},
                    HexCase{"ZerosThenFFIn1Byte", "000FF", 1, true, {0xFF}},
                    HexCase{"HexPrefix", "0x10", 4, false, {}}, HexCase{"HexSuffix", "10h", 4, false, {}},
                    HexCase{"PlusSign", "+1", 4, false, {}}, HexCase{"MinusSign", "-1", 4, false, {}},
                    HexCase{"LeadingBlank", " 1", 4, false, {}}, HexCase{"InnerBlank", "1 2", 4, false, {}},
                    HexCase{"TrailingBlank", "1 ", 4, false, {}}, HexCase{"LetterG", "g", 4, false, {}},
                    HexCase{"LeadingZ", "Z1", 4, false, {}}, HexCase{"TrailingZ", "1z", 4, false, {}},
                    // Surplus zeros beyond the width pass; any other digit there fails.
                    HexCase{"ZerosBeyond8", "00000000000000000012", 8, true, {0x12, 0, 0, 0, 0, 0, 0, 0}},
                    HexCase{"DigitBeyond8", "10000000000000000", 8, false, {}},
                    // Surplus zeros are passed over to the far left, which decides.
                    HexCase{"DigitTwoBeyond4", "1000000000", 4, false, {}},
                    HexCase{"LetterTwoBeyond4", "G000000000", 4, false, {}},
                    HexCase{"DigitThreeBeyond4", "10000000000", 4, false, {}},
                    HexCase{"LetterThreeBeyond4", "G0000000000", 4, false, {}},
                    HexCase{"ThreeZerosBeyond4", "00012345678", 4, true, {0x78, 0x56, 0x34, 0x12}}),
    CaseName());

TEST(HexToNum, EmptyTextLeavesNumberAlone) {
    Num n{1, 2, 3, 4};
    EXPECT_FALSE(lc::HexToNum(B(n), View("")));
    EXPECT_EQ(n, (Num{1, 2, 3, 4}));
}

TEST(HexToNum, TextFillingItsBufferIsReadWhole) {
    const char text[3] = {'1', '2', '3'};  // no NUL
    Num n(4, 0);
    EXPECT_TRUE(lc::HexToNum(B(n), View(text)));
    EXPECT_EQ(n, (Num{0x23, 0x01, 0, 0}));
}

struct FormatCase {
    const char* name;
    Num number;
    u16 count;
    size_t capacity;
    bool ok;
    std::string text;  // the buffer's bytes up to capacity, "|" for NUL
};

class NumToHexNTest : public testing::TestWithParam<FormatCase> {};

// Guard bytes after the buffer show any digit or NUL written past it.
const std::string kGuard(16, '#');

TEST_P(NumToHexNTest, WritesDigits) {
    FormatCase c = GetParam();
    std::string buf(c.capacity, '#');
    buf += kGuard;
    bool ok = lc::NumToHexN({buf.data(), static_cast<u16>(c.capacity)}, B(c.number), c.count);
    EXPECT_EQ(ok, c.ok);
    for (char& ch : buf) {
        if (ch == '\0') ch = '|';
    }
    EXPECT_EQ(buf, c.text + kGuard);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumToHexNTest,
    testing::Values(FormatCase{"FourZeroBytes", {0, 0, 0, 0}, 4, 16, true, "00000000|#######"},
                    FormatCase{"OneByte", {5}, 1, 4, true, "05|#"},
                    FormatCase{"TwoLowBytes", {0x2B, 0x1A, 0, 0}, 2, 8, true, "1A2B|###"},
                    FormatCase{"BufferJustFits", {0x2B, 0x1A, 0, 0}, 4, 9, true, "00001A2B|"},
                    FormatCase{"CountOver8", {1, 2, 3, 4, 5, 6, 7, 8}, 10, 17, true, "0807060504030201|"},
                    FormatCase{"BufferTooShort", {0x78, 0x56, 0x34, 0x12}, 4, 4, false, "1234"},
                    FormatCase{"DigitsFillTheBuffer", {0x78, 0x56, 0x34, 0x12}, 4, 8, true, "12345678"},
                    FormatCase{"CountZeroIsOneDigit", {0xAB}, 0, 3, true, "0|#"},
                    FormatCase{"OneCharBuffer", {0xCD, 0xAB}, 2, 1, false, "A"},
                    FormatCase{"OneDigitShort", {0x78, 0x56, 0x34, 0x12}, 4, 7, false, "1234567"},
                    FormatCase{"SixteenDigitsOneShort", {1, 2, 3, 4, 5, 6, 7, 8}, 8, 15, false,
                               "080706050403020"}),
    CaseName());

TEST(NumToHex, ShowsEveryByte) {
    Num n{0xEF, 0xCD, 0xAB, 0x89};
    char text[16];
    ASSERT_TRUE(lc::NumToHex(View(text), B(n)));
    EXPECT_STREQ(text, "89ABCDEF");
}

TEST(NumToHex, OneCharacterShortWritesNothingPastTheBuffer) {
    Num n{0xEF, 0xCD, 0xAB, 0x89};
    std::string buf = std::string(7, '#') + kGuard;
    EXPECT_FALSE(lc::NumToHex({buf.data(), 7}, B(n)));
    EXPECT_EQ(buf, "89ABCDE" + kGuard);
}

struct DigitsCase {
    const char* name;
    uint64_t value;
    u8 base;
    size_t capacity;
    u16 count;         // what Digits gives
    std::string text;  // the buffer's bytes up to capacity
};

class DigitsTest : public testing::TestWithParam<DigitsCase> {};

TEST_P(DigitsTest, WritesDigitsAtTheEnd) {
    DigitsCase c = GetParam();
    std::string buf = kGuard + std::string(c.capacity, '#') + kGuard;
    Text s{&buf[kGuard.size()], static_cast<u16>(c.capacity)};
    EXPECT_EQ(lc::Digits(s, c.value, c.base), c.count);
    EXPECT_EQ(buf, kGuard + c.text + kGuard);
}

// The 32-bit width of the 16-bit forms, where the console writes every number.
TEST(Digits, ThirtyTwoBitsInTenColumns) {
    char text[10];
    EXPECT_EQ(lc::Digits(View(text), u32{4294967295}, 10), 10);
    EXPECT_EQ(std::string(text, 10), "4294967295");
    EXPECT_EQ(lc::Digits(View(text), u32{0xFFFFFFFF}, 16), 8);
    EXPECT_EQ(std::string(text + 2, 8), "FFFFFFFF");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigitsTest,
    testing::Values(DigitsCase{"Zero", 0, 10, 3, 1, "##0"}, DigitsCase{"ZeroInHex", 0, 16, 1, 1, "0"},
                    DigitsCase{"NoLeadingZeros", 960, 10, 6, 3, "###960"},
                    DigitsCase{"UpperCaseHex", 960, 16, 4, 3, "#3C0"},
                    DigitsCase{"EveryHexDigit", 0x123456789ABCDEF0, 16, 16, 16, "123456789ABCDEF0"},
                    DigitsCase{"Largest64Bits", 18446744073709551615u, 10, 20, 20,
                               "18446744073709551615"},
                    DigitsCase{"JustFits", 255, 10, 3, 3, "255"},
                    DigitsCase{"OneShort", 256, 10, 2, 0, "56"},
                    DigitsCase{"NoRoom", 7, 10, 0, 0, ""}),
    CaseName());

struct CompareCase {
    const char* name;
    Num a, b;
    int result;
};

class CompareTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, ComparesByValue) {
    CompareCase c = GetParam();
    EXPECT_EQ(lc::Compare(B(c.a), B(c.b)), c.result);
    EXPECT_EQ(lc::Compare(B(c.b), B(c.a)), -c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareTest,
    testing::Values(CompareCase{"HigherByteWins", {0, 1, 0, 0}, {0xFF, 0, 0, 0}, 1},
                    CompareCase{"EqualAcrossWidths", {7, 0, 0, 0}, {7}, 0},
                    CompareCase{"NarrowBelowWide", {0xFF}, {0, 1, 0, 0}, -1},
                    CompareCase{"ZerosOfTwoWidths", {0, 0, 0, 0}, {0}, 0},
                    CompareCase{"MostSignificantFirst", {1, 0, 0, 2}, {2, 0, 0, 1}, 1},
                    CompareCase{"MaxOverZero", {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, 1}),
    CaseName());

TEST(SigBytes, CountsUpToHighestNonzeroByte) {
    Num zero{0, 0, 0, 0}, two{0, 1, 0, 0}, four{0, 0, 0, 1};
    EXPECT_EQ(lc::SigBytes(B(zero)), 1);
    EXPECT_EQ(lc::SigBytes(B(two)), 2);
    EXPECT_EQ(lc::SigBytes(B(four)), 4);
}

struct StepCase {
    const char* name;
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

INSTANTIATE_TEST_SUITE_P(
    Cases, StepTest,
    testing::Values(StepCase{"UpWrapsToZero", {0xFF, 0xFF, 0xFF, 0xFF}, true, {0, 0, 0, 0}},
                    StepCase{"UpWrapsOneByte", {0xFF}, true, {0}},
                    StepCase{"UpCarries", {0xFF, 0, 0, 0}, true, {0, 1, 0, 0}},
                    StepCase{"DownWrapsToAllOnes", {0, 0, 0, 0}, false, {0xFF, 0xFF, 0xFF, 0xFF}},
                    StepCase{"DownBorrows", {0, 1, 0, 0}, false, {0xFF, 0, 0, 0}},
                    StepCase{"DownByOne", {5}, false, {4}}),
    CaseName());

}  // namespace
