#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/args.h"
#include "core/config.h"
#include "core/lc.h"
#include "core/console.h"
#include "tests/support/case_name.h"
#include "tests/core/fake_platform.h"
#include "tests/support/texts.h"

namespace {

using namespace zektext;

const std::string kBannerLine = Line(kBanner);

// Starts the modules up to the parser; -1 when the parse let the program go on.
int Parse(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"C:\\ZEK.COM"};
    argv.insert(argv.end(), args.begin(), args.end());
    fake::Reset(argv);
    return fake::Run([] {
        console::Init();
        lc::Init();
        args::Init();
        config::Init();
    });
}

uint32_t U32(const u8* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

uint64_t U64(const u8* b) { return U32(b) | static_cast<uint64_t>(U32(b + 4)) << 32; }

struct Fields {
    int vrb, drv, act;
    uint32_t beg, cnt;
    uint64_t val;
    int wid;
};

struct Accepted {
    const char* name;
    std::vector<std::string> args;
    Fields f;
};

class AcceptedTest : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedTest, FillsTheRecordAndWritesTheBanner) {
    const Accepted& c = GetParam();
    ASSERT_EQ(Parse(c.args), -1) << fake::out;
    const config::Data& d = config::data;
    EXPECT_EQ(d.vrb, c.f.vrb);
    EXPECT_EQ(d.drv, c.f.drv);
    EXPECT_EQ(d.act, c.f.act);
    EXPECT_EQ(U32(d.beg), c.f.beg);
    EXPECT_EQ(U32(d.cnt), c.f.cnt);
    EXPECT_EQ(U64(d.val), c.f.val);
    EXPECT_EQ(d.wid, c.f.wid);
    EXPECT_EQ(fake::out.substr(0, kBannerLine.size()), kBannerLine);
    if (d.vrb < 2) {
        EXPECT_EQ(fake::out, kBannerLine);
    }
}

const std::string k17Zeros(17, '0');

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedTest,
    testing::Values(
        Accepted{"DriveOnly", {"1"}, {0, 1, 0, 0, 1, 0, 4}},
        Accepted{"OptionsFirst", {"-v", "-b", "100", "-n", "2", "1", "read"}, {1, 1, 1, 0x100, 2, 0, 4}},
        Accepted{"OptionsAfterTheAction", {"1", "read", "-v", "-v"}, {2, 1, 1, 0, 1, 0, 4}},
        Accepted{"UpperCaseWrite", {"1", "-v", "WRITE"}, {1, 1, 2, 0, 1, 0, 4}},
        Accepted{"MixedCaseSign", {"1", "Sign"}, {0, 1, 3, 0, 1, 0, 4}},
        Accepted{"FirstLetterOnly", {"1", "rubbish"}, {0, 1, 1, 0, 1, 0, 4}},
        Accepted{"PlusAndLeadingZeros", {"+007"}, {0, 7, 0, 0, 1, 0, 4}},
        Accepted{"ValueWidthFromDigits", {"-x", "00ff", "1", "write"}, {0, 1, 2, 0, 1, 0xFF, 2}},
        Accepted{"OneDigitValue", {"-x", "1", "1", "write"}, {0, 1, 2, 0, 1, 1, 1}},
        Accepted{"ValueLikeAnOption", {"-b", "-10", "1"}, {0, 1, 0, 0x10, 1, 0, 4}},
        Accepted{"ValueLikeASlashOption", {"-x", "/ff", "1"}, {0, 1, 0, 0, 1, 0xFF, 1}},
        Accepted{"SlashOptionsDrive255", {"/v", "255", "w", "/n", "0"}, {1, 255, 2, 0, 0, 0, 4}},
        Accepted{"LaterValueWins", {"-x", "12345", "-x", "0ff", "1"}, {0, 1, 0, 0, 1, 0xFF, 2}},
        Accepted{"Value16Digits", {"-x", "0123456789abcdef", "1"}, {0, 1, 0, 0, 1, 0x0123456789ABCDEF, 8}},
        Accepted{"LargestBeg", {"-b", "FFFFFFFF", "-n", "00000000000000001", "0"},
                 {0, 0, 0, 0xFFFFFFFF, 1, 0, 4}},
        // A value longer than val: the surplus zeros are accepted and the
        // width stays that of val.
        Accepted{"SurplusZerosKeepWidth8", {"-x", k17Zeros + "1", "1", "write"}, {0, 1, 2, 0, 1, 1, 8}},
        Accepted{"TwoHundredZeros", {"-x", std::string(200, '0') + "ab", "1"}, {0, 1, 0, 0, 1, 0xAB, 8}}),
    CaseName());

struct Refused {
    const char* name;
    std::vector<std::string> args;
    std::string output;
};

class RefusedTest : public testing::TestWithParam<Refused> {};

TEST_P(RefusedTest, WritesTheTwoLinesAndStops) {
    const Refused& c = GetParam();
    EXPECT_EQ(Parse(c.args), 0);
    EXPECT_EQ(fake::out, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedTest,
    testing::Values(
        Refused{"NoArguments", {}, Usage(kExpectedDrive, "")},
        Refused{"UnknownAction", {"1", "x"}, Usage(kInvalidAction, "x")},
        Refused{"ArgumentAfterAction", {"1", "read", "2"}, Usage(kUnexpectedArgument, "2")},
        Refused{"NumberAsAction", {"1", "2"}, Usage(kInvalidAction, "2")},
        Refused{"Drive256", {"256"}, Usage(kInvalidDrive, "256")},
        Refused{"HexDrive", {"1A"}, Usage(kInvalidDrive, "1A")},
        Refused{"DashDigit", {"-1"}, Usage(kUnknownOption, "1")},
        Refused{"LoneSlash", {"/"}, Usage(kInvalidDrive, "/")},
        Refused{"LoneDash", {"-"}, Usage(kInvalidDrive, "-")},
        Refused{"EmptyDrive", {""}, Usage(kInvalidDrive, "")},
        Refused{"LonePlus", {"+"}, Usage(kInvalidDrive, "+")},
        Refused{"NegativeDrive", {"-5"}, Usage(kUnknownOption, "5")},
        Refused{"DriveWithBlank", {"1 "}, Usage(kInvalidDrive, "1 ")},
        Refused{"HugeDrive", {"99999999999"}, Usage(kInvalidDrive, "99999999999")},
        // The characters just below 0 are no digits either.
        Refused{"DriveThenDash", {"1-"}, Usage(kInvalidDrive, "1-")},
        Refused{"DriveThenDot", {"1."}, Usage(kInvalidDrive, "1.")},
        Refused{"DriveThenSlash", {"1/"}, Usage(kInvalidDrive, "1/")},
        Refused{"ValueTakesTheDrive", {"-x", "1"}, Usage(kExpectedDrive, "")},
        Refused{"ValueMissing", {"-x"}, Usage(kInvalidValue, "")},
        Refused{"ValueNotHex", {"-x", "1g", "1"}, Usage(kInvalidValue, "1g")},
        Refused{"ValueOver8Bytes", {"-x", "10000000000000000", "1"},
                Usage(kInvalidValue, "10000000000000000")},
        Refused{"BegHexPrefix", {"-b", "0x10", "1"}, Usage(kInvalidSector, "0x10")},
        Refused{"BegBeyond32Bits", {"-b", "1ffffffff", "1"}, Usage(kInvalidSector, "1ffffffff")},
        Refused{"BegDigitTwoBeyond32Bits", {"-b", "1000000000", "1"},
                Usage(kInvalidSector, "1000000000")},
        Refused{"CountLikeAnOption", {"1", "-n", "-x"}, Usage(kInvalidSector, "x")},
        Refused{"CountMissing", {"1", "-n"}, Usage(kInvalidSector, "")},
        Refused{"UpperCaseOption", {"-B", "0", "1"}, Usage(kUnknownOption, "B")},
        Refused{"JoinedOptions", {"-vv", "1"}, Usage(kUnknownOption, "vv")},
        Refused{"ValueJoinedToOption", {"-b100", "1"}, Usage(kUnknownOption, "b100")},
        Refused{"UpperCaseHelp", {"-H"}, Usage(kUnknownOption, "H")},
        Refused{"DoubleDash", {"--v", "1"}, Usage(kUnknownOption, "-v")},
        Refused{"UnknownBeforeHelp", {"-q", "-h"}, Usage(kUnknownOption, "q")},
        Refused{"EmptyAction", {"1", ""}, Usage(kInvalidAction, "")},
        Refused{"UnknownAfterAction", {"1", "read", "-z"}, Usage(kUnknownOption, "z")}),
    CaseName());

TEST(Help, TwelveLinesOnlyWhateverCameBefore) {
    for (auto args : std::vector<std::vector<std::string>>{
             {"-h"}, {"-?"}, {"/?"}, {"/h"}, {"-v", "-v", "-h"}, {"1", "read", "-h", "junk"}}) {
        EXPECT_EQ(Parse(args), 0);
        EXPECT_EQ(fake::out, HelpText());
    }
}

TEST(Dump, FollowsTheBannerFromVerbosityTwo) {
    ASSERT_EQ(Parse({"-v", "-v", "-b", "100", "-n", "2", "1", "read"}), -1);
    EXPECT_EQ(fake::out, kBannerLine + Record(2, 1, 1, "00000100", "00000002", "00000000", 4));
}

TEST(Dump, ShowsValueInItsWidthAndTheDriveAsTyped) {
    ASSERT_EQ(Parse({"-v", "-v", "-v", "-x", "00ff", "200"}), -1);
    EXPECT_EQ(fake::out, kBannerLine + Record(3, 200, 0, "00000000", "00000001", "00FF", 2));
    ASSERT_EQ(Parse({"-v", "-v", "-x", "fedcba9876543210", "1", "w"}), -1);
    EXPECT_NE(fake::out.find(Line(kRecord[6], "FEDCBA9876543210") + Line(kRecord[7], 8)), std::string::npos);
}

// Sixteen digits fill the dump's buffer exactly, with no room for a NUL.
TEST(Dump, SixteenDigitValueStaysInItsBuffer) {
    ASSERT_EQ(Parse({"-v", "-v", "-x", "0123456789ABCDEF", "1"}), -1);
    EXPECT_EQ(fake::out, kBannerLine + Record(2, 1, 0, "00000000", "00000001", "0123456789ABCDEF", 8));
}

TEST(Verbosity, CountsModulo256) {
    std::vector<std::string> args(256, "-v");
    args.push_back("1");
    ASSERT_EQ(Parse(args), -1);
    EXPECT_EQ(config::data.vrb, 0);
    args.insert(args.begin(), {"-v", "-v"});
    ASSERT_EQ(Parse(args), -1);
    EXPECT_EQ(config::data.vrb, 2);
}

// An argument longer than the scanner holds must never be read as the
// different value its first part spells.
TEST(LongArguments, AreRefusedNotShortened) {
    std::string zeros(300, '0');
    EXPECT_EQ(Parse({"-x", zeros + "1", "1"}), 0);
    EXPECT_EQ(fake::out, Usage(kInvalidValue, std::string(256, '0')));
    EXPECT_EQ(Parse({"-b", zeros + "5", "1"}), 0);
    EXPECT_EQ(fake::out, Usage(kInvalidSector, std::string(256, '0')));
    EXPECT_EQ(Parse({zeros + "1"}), 0);
    EXPECT_EQ(fake::out, Usage(kInvalidDrive, std::string(256, '0')));
    // Only an action word's first letter counts: cut, it means the same.
    EXPECT_EQ(Parse({"1", "read" + zeros}), -1);
    EXPECT_EQ(config::data.act, config::kRead);
    EXPECT_EQ(Parse({"1", "q" + zeros}), 0);
    EXPECT_EQ(fake::out, Usage(kInvalidAction, ("q" + zeros).substr(0, 256)));
    EXPECT_EQ(Parse({"-" + zeros, "1"}), 0);
    EXPECT_EQ(fake::out, Usage(kUnknownOption, std::string(255, '0')));
    // An option word that fills the scanner's buffer exactly, and one longer.
    EXPECT_EQ(Parse({"-" + std::string(255, 'v'), "1"}), 0);
    EXPECT_EQ(fake::out, Usage(kUnknownOption, std::string(255, 'v')));
    EXPECT_EQ(Parse({"1", "/" + std::string(256, 'b')}), 0);
    EXPECT_EQ(fake::out, Usage(kUnknownOption, std::string(255, 'b')));
    std::string v256(256, '0');
    EXPECT_EQ(Parse({"-x", v256, "1"}), -1);  // exactly the buffer: whole, accepted
    EXPECT_EQ(config::data.wid, 8);
}

}  // namespace
