/*
 * Runs the whole program against a fake disk service and checks the text it prints, the sectors it
 * leaves on the fake disks and the calls it made. A test attaches drives, plants data or faults on
 * them, then calls Run, which gives back the output after the banner. Disks and recorded calls
 * outlive a single run: they gather until SetUp resets the fake for the next test or a test clears
 * the calls itself, so a transfer count covers each run since then.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/args.h"
#include "core/config.h"
#include "core/bdrvs.h"
#include "core/zek.h"
#include "core/lc.h"
#include "core/console.h"
#include "tests/support/case_name.h"
#include "tests/core/fake_platform.h"
#include "tests/support/texts.h"

namespace {

using fake::bios;
using namespace zektext;

const std::string kBannerLine = Line(kBanner);

class Zek : public testing::Test {
protected:
    void SetUp() override { fake::Reset({"ZEK"}); }

    // Drives count from 1, as on the command line, but bios.disks from 0: drive 3 is disks[2].
    // Passing 0 would index before the first entry.
    void Attach(int drive, uint64_t sectors) {
        bios.disks[drive - 1].present = true;
        bios.disks[drive - 1].sectors = sectors;
    }

    // Runs the program; expects status 0 and gives what followed the banner.
    std::string Run(const std::vector<std::string>& args) {
        EXPECT_EQ(fake::RunProgram(args), 0);
        EXPECT_EQ(fake::out.substr(0, kBannerLine.size()), kBannerLine);
        // EXPECT_EQ records a failure and goes on, so the output may be shorter than the banner
        // here; the min keeps substr from throwing then.
        return fake::out.substr(std::min(kBannerLine.size(), fake::out.size()));
    }

    size_t Transfers() const {
        size_t n = 0;
        // AH holds the function: 42h is an extended read, 43h an extended write. Other calls, such
        // as those that probe a drive, are recorded too but not counted.
        for (const fake::Call& c : bios.calls) n += (c.in.ax >> 8) == 0x42 || (c.in.ax >> 8) == 0x43;
        return n;
    }

    // Repeats value from byte 0 and cuts it at the end of the sector: three bytes fit 170 times
    // into 512, and the last two bytes are value[0] and value[1]. An empty value would divide by
    // zero.
    std::vector<uint8_t> Pattern(std::vector<uint8_t> value) {
        std::vector<uint8_t> s(512);
        for (size_t i = 0; i < 512; ++i) s[i] = value[i % value.size()];
        return s;
    }
};

TEST_F(Zek, ListsAllEightDrivesWithGaps) {
    Attach(1, 960);
    // The largest count 32 bits hold has to print as 4294967295; a signed conversion would show
    // -1.
    Attach(3, 0xFFFFFFFF);
    Attach(8, 1);
    EXPECT_EQ(Run({"0"}), Line(kListing, 1, 960, 960) + Line(kListing, 2, 0, 0) +
                              Line(kListing, 3, 4294967295u, 4294967295u) + Line(kListing, 4, 0, 0) +
                              Line(kListing, 5, 0, 0) + Line(kListing, 6, 0, 0) + Line(kListing, 7, 0, 0) +
                              Line(kListing, 8, 1, 1));
    EXPECT_EQ(Run({"8"}), Line(kListing, 8, 1, 1));
    EXPECT_EQ(Run({"5"}), Line(kListing, 5, 0, 0));
    EXPECT_EQ(Transfers(), 0u);
    Attach(4, 10);  // the hex digit just past 9
    EXPECT_EQ(Run({"4"}), Line(kListing, 4, 10, 10));
}

TEST_F(Zek, DriveNumbersAboveEightAreRefusedBeforeAnyAction) {
    Attach(1, 10);
    for (unsigned d : {9, 255}) {
        // The empty string stands for no action word at all, which would otherwise be a listing.
        for (std::string act : {"", "read", "write", "sign"}) {
            std::vector<std::string> args{std::to_string(d)};
            if (!act.empty()) args.push_back(act);
            EXPECT_EQ(Run(args), Line(kDriveAboveEight, d));
        }
    }
    EXPECT_EQ(Transfers(), 0u);
    // At verbosity 2 the record of the settings comes before the refusal, so the order of the two
    // is checked as well.
    EXPECT_EQ(Run({"-v", "-v", "200"}),
              Record(2, 200, 0, "00000000", "00000001", "00000000", 4) + Line(kDriveAboveEight, 200));
}

TEST_F(Zek, TransfersToMissingDrivesTouchNoDisk) {
    Attach(1, 10);
    // Drive 0 means all drives in a listing, but a transfer needs a single one, so it gets the
    // same answer as the absent 2 and 8.
    for (unsigned d : {0, 2, 8}) {
        for (std::string act : {"read", "write", "sign"}) {
            EXPECT_EQ(Run({"-v", "-n", "5", std::to_string(d), act}), Line(kNoDrive, d));
        }
    }
    EXPECT_EQ(Transfers(), 0u);
}

TEST_F(Zek, ReadDumpsEachSectorAtVerbosityOne) {
    Attach(2, 0x200);
    std::vector<uint8_t> s(512);
    for (int i = 0; i < 512; ++i) s[i] = static_cast<uint8_t>(i);
    bios.disks[1].data[0x100] = s;
    // Only byte 0 changes, so the second line of the dump shows that its sector was really read
    // and not the first one printed twice.
    s[0] = 0xFF;
    bios.disks[1].data[0x101] = s;
    // The argument of -b is hex: 100 is sector 0x100, where the data was planted.
    EXPECT_EQ(Run({"-v", "-b", "100", "-n", "2", "2", "read"}),
              "00000100: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n"
              "00000101: FF 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\r\n");
    EXPECT_EQ(Run({"-b", "100", "-n", "2", "2", "read"}), "");
    std::string v2 = Run({"-v", "-v", "2", "read"});
    // One dump line is 59 characters: 8 digits and a colon, 16 times a blank and two digits, then
    // CR and LF. Only this tail is compared, since verbosity 2 prints more before it.
    EXPECT_EQ(v2.substr(v2.size() - 59), "00000000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n");
}

TEST_F(Zek, DriveOfOneSectorIsReadAndWritten) {
    Attach(1, 1);
    bios.disks[0].data[0] = std::vector<uint8_t>(512, 0x5A);
    EXPECT_EQ(Run({"-v", "1", "read"}), "00000000: 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A\r\n");
    EXPECT_EQ(Run({"-v", "-x", "c3", "1", "write"}), ".\r\n");
    EXPECT_EQ(bios.disks[0].Sector(0), std::vector<uint8_t>(512, 0xC3));
    // The address of sector 0 is 0, so signing it must turn the C3 bytes of the write before into
    // zeros.
    EXPECT_EQ(Run({"-v", "1", "sign"}), ".\r\n");
    EXPECT_EQ(bios.disks[0].Sector(0), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(Transfers(), 3u);
    EXPECT_EQ(Run({"-n", "2", "1", "read"}),
              Line(kReadBeyond, 1, 1, 1, 1) + Line(kReadError, 1, 1));
}

TEST_F(Zek, ReadOverTheEndStopsAtTheFirstSectorBeyond) {
    Attach(1, 100);
    // 62 is hex for 98, so only sectors 98 and 99 exist and sector 100 (64h) is refused: two dump
    // lines and two transfers, though 10h sectors were asked for.
    EXPECT_EQ(Run({"-v", "-b", "62", "-n", "10", "1", "r"}),
              "00000062: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
              "00000063: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n" +
                  Line(kReadBeyond, 1, 100, 100, 1) + Line(kReadError, 1, 0x64));
    EXPECT_EQ(Transfers(), 2u);
    bios.calls.clear();
    // Start and count at their largest add up to more than 32 bits hold; the first sector must
    // still be refused, with no transfer made.
    EXPECT_EQ(Run({"-b", "FFFFFFFF", "-n", "FFFFFFFF", "1", "read"}),
              Line(kReadBeyond, 1, 4294967295u, 100, 1) + Line(kReadError, 1, 0xFFFFFFFFu));
    EXPECT_EQ(Transfers(), 0u);
}

TEST_F(Zek, ReadErrorNamesTheSectorAndNothingAfterIsAttempted) {
    Attach(2, 100);
    bios.disks[1].faults[0x10] = {true, 0x80, 0};
    EXPECT_EQ(Run({"-b", "E", "-n", "5", "2", "read"}),
              Line(kReadFailed, 2, 16, 100, 1, 1, 128, 0) + Line(kReadError, 2, 0x10));
    // Sectors E, F and the failing 10h; 11h and 12h are not tried.
    EXPECT_EQ(Transfers(), 3u);
}

// The disk service reads ahead only inside a range it was told: the read
// action tells its own, as typed, before its first sector; nothing else
// tells one.
TEST_F(Zek, EveryTransferTellsItsRangeBeforeItsFirstSector) {
    Attach(3, 100);
    // Only drive 3 is attached, so these list, name a missing drive, are refused or ask for help,
    // and none gets as far as a transfer action.
    const std::vector<std::string> none[] = {
        {"3"}, {"0"}, {"-n", "5", "2", "read"}, {"-n", "5", "2", "sign"}, {"9", "read"}, {"-h"}};
    for (const auto& args : none) {
        fake::RunProgram(args);
        EXPECT_TRUE(bios.ranges.empty()) << args.size() << " words, last " << args.back();
    }
    // Write and sign tell a range as well as read. It is the one typed, not cut to the drive: 62
    // with 10 runs past sector 99 and stays so. Without -b the start is 0, without -n the count is
    // 1, and a count of 0 is told too.
    struct {
        std::vector<std::string> args;
        uint32_t first, count;
    } cases[] = {{{"-b", "62", "-n", "10", "3", "read"}, 0x62, 0x10},
                 {{"3", "read"}, 0, 1},
                 {{"-n", "0", "3", "read"}, 0, 0},
                 {{"-b", "FFFFFFFF", "-n", "FFFFFFFF", "3", "read"}, 0xFFFFFFFF, 0xFFFFFFFF},
                 {{"-b", "5", "-n", "7", "3", "write"}, 5, 7},
                 {{"-n", "3", "3", "sign"}, 0, 3}};
    for (const auto& c : cases) {
        // Both records are cleared together because r.calls is compared with an index into
        // bios.calls below.
        bios.calls.clear();
        bios.ranges.clear();
        Run(c.args);
        ASSERT_EQ(bios.ranges.size(), 1u);
        const fake::Range& r = bios.ranges[0];
        // Unit 0x82 is drive 3, since hard disk units start at 0x80 and drives at 1.
        EXPECT_EQ((std::vector<uint32_t>{r.unit, r.first, r.count}),
                  (std::vector<uint32_t>{0x82, c.first, c.count}));
        // After the probe, before the first transfer.
        size_t probe = 0;
        // Setting the low bit folds 42h into 43h, so one comparison finds reads and writes. The
        // shift binds tighter than the OR.
        auto transfer = [&] { return (bios.calls[probe].in.ax >> 8 | 1) == 0x43; };
        while (probe < bios.calls.size() && !transfer()) ++probe;
        // Here probe is the index of the first transfer, or the number of calls where there was
        // none, as with a count of 0.
        EXPECT_EQ(r.calls, probe);
    }
}

TEST_F(Zek, CountZeroMovesNothing) {
    Attach(1, 100);
    EXPECT_EQ(Run({"-n", "0", "1", "read"}), "");
    EXPECT_EQ(Run({"-v", "-n", "0", "1", "read"}), "");
    EXPECT_EQ(Run({"-n", "0", "1", "write"}), "");
    // Write and sign end their row of dots even when it is empty; read has no such row, so it
    // prints nothing.
    EXPECT_EQ(Run({"-v", "-n", "0", "1", "write"}), "\r\n");
    EXPECT_EQ(Run({"-v", "-n", "0", "1", "sign"}), "\r\n");
    EXPECT_EQ(Transfers(), 0u);
}

// A value as typed after -x and the bytes it leaves on disk, lowest first: 1234 becomes 34 12.
struct WriteCase {
    const char* name;
    std::string x;  // empty: no -x
    std::vector<uint8_t> value;
};

class WritePattern : public Zek, public testing::WithParamInterface<WriteCase> {};

TEST_P(WritePattern, EverySectorOfTheRangeHoldsTheValueRepeated) {
    Attach(1, 20);
    WriteCase c = GetParam();
    std::vector<std::string> args{"-b", "3", "-n", "4", "1", "write"};
    if (!c.x.empty()) args.insert(args.begin(), {"-x", c.x});
    EXPECT_EQ(Run(args), "");
    for (uint32_t s = 0; s < 20; ++s) {
        bool in = s >= 3 && s < 7;
        // The fake has an entry for a sector only once it is written or planted, so a count of 0
        // shows that sectors outside 3 to 6 were left alone.
        EXPECT_EQ(bios.disks[0].data.count(s), in ? 1u : 0u) << s;
        if (in) {
            EXPECT_EQ(bios.disks[0].Sector(s), Pattern(c.value)) << s;
        }
    }
}

// The width follows the digits typed, leading zeros included: 00ff is FF 00, and the odd 123
// rounds up to 23 01. Past eight bytes surplus zeros are dropped, so 24 digits still give eight
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Widths, WritePattern,
    testing::Values(WriteCase{"NoValue", "", {0, 0, 0, 0}}, WriteCase{"Wid1", "A", {0x0A}},
                    WriteCase{"Wid2OddDigits", "123", {0x23, 0x01}}, WriteCase{"Wid2", "1234", {0x34, 0x12}},
                    WriteCase{"Wid2LeadingZeros", "00ff", {0xFF, 0x00}},
                    WriteCase{"Wid3", "123456", {0x56, 0x34, 0x12}},
                    WriteCase{"Wid4", "01020304", {4, 3, 2, 1}},
                    WriteCase{"Wid5", "0504030201", {1, 2, 3, 4, 5}},
                    WriteCase{"Wid6", "060504030201", {1, 2, 3, 4, 5, 6}},
                    WriteCase{"Wid7", "07060504030201", {1, 2, 3, 4, 5, 6, 7}},
                    WriteCase{"Wid8", "0807060504030201", {1, 2, 3, 4, 5, 6, 7, 8}},
                    WriteCase{"Wid8SurplusZeros", "000000000807060504030201", {1, 2, 3, 4, 5, 6, 7, 8}}),
    CaseName());

TEST_F(Zek, SignWritesEachSectorItsAddress) {
    Attach(1, 0x1A4);
    EXPECT_EQ(Run({"-v", "-b", "1A1", "-n", "3", "1", "sign"}), "...\r\n");
    for (uint32_t s = 0x1A1; s < 0x1A4; ++s) {
        std::vector<uint8_t> expect(512, 0);
        // The address lies low byte first: 1A1 gives A1 01. Two bytes are enough for the sectors
        // used here.
        expect[0] = s & 0xFF;
        expect[1] = s >> 8;
        EXPECT_EQ(bios.disks[0].Sector(s), expect);
    }
    EXPECT_EQ(bios.disks[0].data.size(), 3u);
    EXPECT_EQ(Run({"1", "sign"}), "");  // sector 0 only
    EXPECT_EQ(bios.disks[0].data.count(0), 1u);
}

TEST_F(Zek, DotsThenTheDiskLineOnTheSameLineThenTheErrorLine) {
    Attach(3, 100);
    // The range starts at Ah, so sectors 10 to 12 earn a dot each and 13 fails as the fourth
    // transfer.
    bios.disks[2].faults[13] = {true, 0x0C, 0};
    for (std::string act : {"write", "sign"}) {
        bios.calls.clear();
        EXPECT_EQ(Run({"-v", "-b", "a", "-n", "6", "3", act}),
                  "..." + Line(kWriteFailed, 3, 13, 100, 1, 1, 12, 0) + Line(kWriteError, 3, 0xD));
        EXPECT_EQ(Transfers(), 4u);
    }
    EXPECT_EQ(bios.disks[2].data.count(14), 0u);
}

TEST_F(Zek, WriteOverTheEndWritesUpToTheLastSectorOnly) {
    Attach(1, 8);
    EXPECT_EQ(Run({"-v", "-x", "ff", "-b", "6", "-n", "5", "1", "w"}),
              ".." + Line(kWriteBeyond, 1, 8, 8, 1) + Line(kWriteError, 1, 8));
    EXPECT_EQ(bios.disks[0].data.size(), 2u);
    EXPECT_EQ(Transfers(), 2u);
}

TEST_F(Zek, BufferStartsZeroedEvenAfterAnEarlierRun) {
    Attach(1, 4);
    bios.disks[0].data[0] = std::vector<uint8_t>(512, 0x77);
    // Fills the transfer buffer with 77h first, so that bytes left over from this run would show
    // in the next one's write.
    Run({"1", "read"});
    bios.calls.clear();
    Run({"-b", "1", "1", "sign"});
    // The only write: sector 1 with its address and zeros, no bytes of sector 0.
    ASSERT_EQ(bios.calls.back().buffer.size(), 512u);
    std::vector<uint8_t> expect(512, 0);
    expect[0] = 1;
    EXPECT_EQ(bios.calls.back().buffer, expect);
}

// The parser gives only the four actions; any other code still ends its line.
TEST_F(Zek, UnknownActionCodeIsOneLine) {
    fake::Reset({"ZEK", "1"});
    Attach(1, 4);
    // Runs the start-up steps by hand, because the action code has to be planted after
    // config::Init has filled config::data and before zek::Init acts on it.
    int status = fake::Run([] {
        console::Init();
        lc::Init();
        args::Init();
        config::Init();
        bdrvs::Init();
        config::data.act = 4;
        zek::Init();
    });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(fake::out, kBannerLine + Line(kNotImplemented));
    EXPECT_EQ(Transfers(), 0u);
}

TEST_F(Zek, UsageErrorsAndHelpProbeNoDrive) {
    Attach(1, 4);
    EXPECT_EQ(fake::RunProgram({"-q", "1", "write"}), 0);
    // The help option follows a complete write command, so nothing may be written before the whole
    // line is parsed.
    EXPECT_EQ(fake::RunProgram({"1", "write", "-h"}), 0);
    EXPECT_TRUE(bios.calls.empty());
}

}  // namespace
