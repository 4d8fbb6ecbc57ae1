/*
 * Drives bdrvs against a fake BIOS: a test sets up the disks, lets bdrvs::Init probe them, then
 * moves sectors and compares the results, the text in fake::out and the calls recorded in
 * bios.calls. Disks must be set up before the probe, for the sizes that later checks rely on are
 * taken then. Refusals are expected to print one line and make no call, and failures of the BIOS
 * to print one line with no second try. A hook in bios can answer a call in place of the disk
 * model.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bdrvs.h"
#include "core/console.h"
#include "tests/support/case_name.h"
#include "tests/core/fake_platform.h"
#include "tests/support/texts.h"

namespace {

using fake::bios;
using zektext::Line;

// AH, the function number: AX 4800h gives 48h.
uint8_t Function(const fake::Call& c) { return static_cast<uint8_t>(c.in.ax >> 8); }

class Bdrvs : public testing::Test {
protected:
    void SetUp() override {
        fake::Reset({"ZEK"});
        console::Init();
    }

    // Probes with the disks set up so far and forgets the probe's calls.
    void Probe() {
        bdrvs::Init();
        bios.calls.clear();
    }

    // Drives count from 1 as in bdrvs, the fake's disks from 0. The size reaches bdrvs only at the
    // next bdrvs::Init, so this goes before it or before Probe.
    void Attach(int drive, uint64_t sectors) {
        bios.disks[drive - 1].present = true;
        bios.disks[drive - 1].sectors = sectors;
    }
};

TEST_F(Bdrvs, ProbesEveryUnitWithOnlyTheNamedRegisters) {
    Attach(2, 960);
    bdrvs::Init();
    EXPECT_EQ(fake::out, "");  // probing is silent
    // 41h for every unit; 48h only for the one with the extensions.
    ASSERT_EQ(bios.calls.size(), 9u);
    for (int d = 1; d <= 8; ++d) EXPECT_EQ(bdrvs::Sectors(d), d == 2 ? 960u : 0u);
    int i = 0;
    for (int d = 1; d <= 8; ++d) {
        const platform::Regs& r = bios.calls[i++].in;
        EXPECT_EQ(r.ax, 0x4100);
        EXPECT_EQ(r.bx, 0x55AA);
        // Drive 1 is unit 80h, so drive d is 7Fh + d.
        EXPECT_EQ(r.dx, 0x7F + d);
        // The values are joined by OR, so the result is 0 only when each register is 0.
        EXPECT_EQ(r.cx | r.bp | r.si | r.di | r.ds | r.es, 0);
        if (d == 2) {
            const fake::Call& c = bios.calls[i++];
            EXPECT_EQ(c.in.ax, 0x4800);
            EXPECT_EQ(c.in.dx, 0x81);
            // DS and SI are left out here, for in a 48h call they point to the parameter block.
            EXPECT_EQ(c.in.bx | c.in.cx | c.in.bp | c.in.di | c.in.es, 0);
            std::vector<uint8_t> expect(26, 0);
            expect[0] = 26;
            EXPECT_EQ(c.block, expect);  // zeroed, with its size
        }
    }
}

// Answers 41h as told, then lets the disk model answer 48h.
struct Answer41 {
    const char* name;
    uint16_t flags, bx, cx;
};

class Probe41 : public Bdrvs, public testing::WithParamInterface<Answer41> {};

TEST_P(Probe41, WithoutEveryMarkTheDriveIsAbsentAnd48hNotCalled) {
    Attach(1, 100);
    Answer41 a = GetParam();
    // A hook that returns false leaves the call to the disk model; true means that it has answered
    // itself. The model would answer 48h well for this disk, so only the 41h answer can make the
    // drive absent.
    bios.hook = [a](platform::Regs& r, uint8_t*) {
        if ((r.ax >> 8) != 0x41) return false;
        r.flags = a.flags;
        r.bx = a.bx;
        r.cx = a.cx;
        r.ax = 0x3000;
        return true;
    };
    bdrvs::Init();
    EXPECT_EQ(bdrvs::Sectors(1), 0u);
    for (const fake::Call& c : bios.calls) EXPECT_NE(Function(c), 0x48);
}

// Each case breaks one mark or more: the carry is set, BX comes back as it was sent instead of as
// AA55h, or bit 0 of CX, the extended disk access, is clear (6 is binary 110). The last case sets
// every bit of CX, so that BX alone must refuse it.
INSTANTIATE_TEST_SUITE_P(Answers, Probe41,
                         testing::Values(Answer41{"CarrySet", 1, 0xAA55, 1},
                                         Answer41{"BxUnchanged", 0, 0x55AA, 1},
                                         Answer41{"NoExtendedAccess", 0, 0xAA55, 6},
                                         Answer41{"WrongSignature", 0, 0x1234, 0xFFFF}),
                         CaseName());

TEST_F(Bdrvs, ParameterAnswersThatMakeADriveUnusable) {
    Attach(1, 100);
    // The sector size alone rules the drive out here; its 100 sectors are otherwise fine.
    bios.disks[0].bps = 4096;
    bdrvs::Init();
    EXPECT_EQ(bdrvs::Sectors(1), 0u);

    bios.disks[0].bps = 512;
    bios.hook = [](platform::Regs& r, uint8_t* block) {
        if ((r.ax >> 8) != 0x48) return false;
        // The sector count starts at byte 16 and the bytes per sector are the word at 24, low byte
        // first: 0 + 2 * 256 = 512. The block is thus a good answer, and only AH speaks against
        // it.
        block[16] = 100;
        block[24] = 0;
        block[25] = 2;
        r.flags = 0;
        r.ax = 0x0100;  // AH not zero
        return true;
    };
    bdrvs::Init();
    EXPECT_EQ(bdrvs::Sectors(1), 0u);
    bios.hook = nullptr;
    // The same disk without the hook is found again, so a refusal does not outlast the next Init.
    bdrvs::Init();
    EXPECT_EQ(bdrvs::Sectors(1), 100u);
}

// Answers 48h with a drive of 100 sectors of 512 bytes, carry and AH as told.
struct Answer48 {
    const char* name;
    bool carry;
    uint8_t ah;
    uint32_t sectors;  // what the drive's entry must be
};

class Probe48 : public Bdrvs, public testing::WithParamInterface<Answer48> {};

// The block is filled in well in every case, so the entry depends on carry and AH alone: either
// one set must leave 0 sectors, even when the other is clear.
TEST_P(Probe48, ErrorAnswersLeaveTheDriveAbsent) {
    Attach(1, 100);
    Answer48 a = GetParam();
    bios.hook = [a](platform::Regs& r, uint8_t* block) {
        if ((r.ax >> 8) != 0x48) return false;
        block[16] = 100;
        block[24] = 0;
        block[25] = 2;
        r.flags = a.carry ? 1 : 0;
        r.ax = static_cast<uint16_t>(a.ah << 8);
        return true;
    };
    bdrvs::Init();
    EXPECT_EQ(bdrvs::Sectors(1), a.sectors);
}

INSTANTIATE_TEST_SUITE_P(Answers, Probe48,
                         testing::Values(Answer48{"Good", false, 0, 100}, Answer48{"CarryWithAH0", true, 0, 0},
                                         Answer48{"AHWithoutCarry", false, 1, 0},
                                         Answer48{"CarryAndAH", true, 0x80, 0}),
                         CaseName());

// A BIOS that leaves every byte of the block it was handed dirty: the next
// call must still find it zeroed but for what the call puts in.
bool Scribble(platform::Regs& r, uint8_t* block) {
    uint8_t f = static_cast<uint8_t>(r.ax >> 8);
    if (f == 0x48) {
        std::memset(block, 0xFF, 26);
        // The eight bytes of the sector count are cleared again before 100 goes in, else the FFh
        // bytes above it would make a huge drive.
        std::memset(block + 16, 0, 8);
        block[16] = 100;
        block[24] = 0;
        block[25] = 2;
    } else if (f == 0x42 || f == 0x43) {
        // The count of the packet is kept and put back, because after the call it tells how many
        // sectors were moved; FFFFh there would read as a failed transfer instead of a dirty but
        // successful one.
        uint8_t count[2] = {block[2], block[3]};
        std::memset(block, 0xFF, 16);
        block[2] = count[0];
        block[3] = count[1];
    } else {
        return false;
    }
    r.flags = 0;
    r.ax = 0;
    return true;
}

TEST_F(Bdrvs, BlocksAreWhollyZeroedBeforeEachCall) {
    Attach(1, 100);
    // Two drives are needed: the block of the second 48h call comes after the first answer has
    // dirtied it.
    Attach(2, 100);
    bios.hook = Scribble;
    bdrvs::Init();
    std::vector<uint8_t> params(26, 0);
    params[0] = 26;
    int asked = 0;
    for (const fake::Call& c : bios.calls) {
        if (Function(c) != 0x48) continue;
        EXPECT_EQ(c.block, params);
        ++asked;
    }
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(bdrvs::Sectors(2), 100u);

    bios.calls.clear();
    u8 b[512];
    // Three transfers in a row, so that the second and third follow a packet left full of FFh.
    // Their sectors 7, 8 and 9 are the 7 + i expected below.
    ASSERT_TRUE(bdrvs::Read(1, 7, View(b), 0, 1));
    ASSERT_TRUE(bdrvs::Write(1, 8, View(b), 0, 1));
    ASSERT_TRUE(bdrvs::Read(1, 9, View(b), 0, 1));
    ASSERT_EQ(bios.calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint8_t> p(bios.calls[i].block);
        ASSERT_EQ(p.size(), 16u);
        EXPECT_EQ(p[0], 16);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2] | p[3] << 8, 1);
        // Bytes 4 to 7 hold the buffer's address and are not compared; the eight from byte 8 on
        // are the sector, whose upper bytes must be 0.
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.end()),
                  (std::vector<uint8_t>{static_cast<uint8_t>(7 + i), 0, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(Bdrvs, SizesBeyond32BitsAreHeldAtTheLargestAddress) {
    // Cut to 32 bits, this size would become 16 and that of drive 3 would become 0. Drive 2 has
    // the largest size that fits as it is.
    Attach(1, (1ull << 32) + 16);
    Attach(2, (1ull << 32) - 1);
    Attach(3, 1ull << 40);
    bdrvs::Init();
    EXPECT_EQ(bdrvs::Sectors(1), 0xFFFFFFFFu);
    EXPECT_EQ(bdrvs::Sectors(2), 0xFFFFFFFFu);
    EXPECT_EQ(bdrvs::Sectors(3), 0xFFFFFFFFu);
}

TEST_F(Bdrvs, CountZeroDoesNothingAtAll) {
    Probe();
    std::vector<u8> b(10);
    // Everything but the count is wrong here: drive 3 is absent, the sector is the largest address
    // and the offset lies outside a buffer of 10 bytes. Count 0 must succeed before any of these
    // is looked at.
    EXPECT_TRUE(bdrvs::Read(3, 0xFFFFFFFF, {b.data(), 10}, 9, 0));
    EXPECT_TRUE(bdrvs::Write(3, 0xFFFFFFFF, {b.data(), 10}, 9, 0));
    EXPECT_TRUE(bdrvs::DoRd(3, 5, 0, b.data()));
    EXPECT_TRUE(bdrvs::DoWr(3, 5, 0, b.data()));
    EXPECT_EQ(fake::out, "");
    EXPECT_TRUE(bios.calls.empty());
}

struct BufferCase {
    const char* name;
    size_t size;
    u16 offset, count;
    int whole;  // the whole sectors the refusal names; -1: accepted
};

class BufferCheck : public Bdrvs, public testing::WithParamInterface<BufferCase> {};

// Offset and count are in sectors, and only whole sectors of the buffer count: 1000 bytes hold
// one, so offset 1 or count 2 is refused. The sectors asked for lie on the drive in the accepted
// cases, so the buffer decides.
TEST_P(BufferCheck, WholeSectorsOfTheBufferBoundTheTransfer) {
    Attach(1, 100);
    Probe();
    BufferCase c = GetParam();
    std::vector<u8> b(c.size);
    bool read = bdrvs::Read(1, 7, {b.data(), static_cast<u16>(b.size())}, c.offset, c.count);
    // The read's text is set aside and the output emptied, so that each refusal is compared with
    // its own line.
    std::string read_out = fake::out;
    fake::out.clear();
    bool write = bdrvs::Write(1, 7, {b.data(), static_cast<u16>(b.size())}, c.offset, c.count);
    EXPECT_EQ(read, c.whole < 0);
    EXPECT_EQ(write, c.whole < 0);
    if (c.whole < 0) {
        EXPECT_EQ(read_out + fake::out, "");
        EXPECT_EQ(bios.calls.size(), 2u);
    } else {
        EXPECT_EQ(read_out, Line(zektext::kReadBuffer, 1, 7, 100, c.count, c.whole, c.offset));
        EXPECT_EQ(fake::out, Line(zektext::kWriteBuffer, 1, 7, 100, c.count, c.whole, c.offset));
        EXPECT_TRUE(bios.calls.empty());
    }
}

// 65535 bytes hold 127 whole sectors (127 * 512 = 65024), so offset 126 is the last good one. In
// the last case offset and count add up to 131070, more than 16 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Buffers, BufferCheck,
    testing::Values(BufferCase{"BelowOneSector", 511, 0, 1, 0},
                    BufferCase{"OneSector", 1000, 0, 1, -1},
                    BufferCase{"OffsetPastTheLastWholeSector", 1000, 1, 1, 1},
                    BufferCase{"TwoSectorsInOneAndAHalf", 1000, 0, 2, 1},
                    BufferCase{"OffsetTwoOfOne", 1000, 2, 1, 1},
                    BufferCase{"SecondOfTwo", 1024, 1, 1, -1},
                    BufferCase{"LastWholeSector", 65535, 126, 1, -1},
                    BufferCase{"OffsetAtTheEnd", 65535, 127, 1, 127},
                    BufferCase{"LargestOffsetAndCount", 65535, 65535, 65535, 127}),
    CaseName());

TEST_F(Bdrvs, OffsetPlacesTheSectorInTheBuffer) {
    Attach(1, 100);
    bios.disks[0].data[3] = std::vector<uint8_t>(512, 0xA5);
    Probe();
    std::vector<u8> b(1024, 0);
    ASSERT_TRUE(bdrvs::Read(1, 3, {b.data(), 1024}, 1, 1));
    EXPECT_EQ(std::vector<u8>(b.begin(), b.begin() + 512), std::vector<u8>(512, 0));
    EXPECT_EQ(std::vector<u8>(b.begin() + 512, b.end()), std::vector<u8>(512, 0xA5));

    // The first sector of the buffer is filled with 1 and the second with 2, so the 2s found on
    // the disk show that offset 1 was taken from the second.
    for (int i = 0; i < 1024; ++i) b[i] = static_cast<u8>(i / 512 + 1);
    ASSERT_TRUE(bdrvs::Write(1, 4, {b.data(), 1024}, 1, 1));
    EXPECT_EQ(bios.disks[0].Sector(4), std::vector<uint8_t>(512, 2));
}

TEST_F(Bdrvs, PacketAndRegistersOfATransfer) {
    // One sector more than the address used below, which makes 12345678h the last sector of the
    // drive; its four bytes all differ, so a wrong byte order shows.
    Attach(4, 0x12345679);
    Probe();
    std::vector<u8> b(512 * 3, 0x11);
    ASSERT_TRUE(bdrvs::Write(4, 0x12345678, {b.data(), static_cast<u16>(b.size())}, 0, 1));
    ASSERT_TRUE(bdrvs::Read(4, 0x12345678, {b.data(), static_cast<u16>(b.size())}, 0, 1));
    ASSERT_EQ(bios.calls.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const fake::Call& c = bios.calls[i];
        EXPECT_EQ(c.in.ax, i == 0 ? 0x4300 : 0x4200);
        EXPECT_EQ(c.in.dx, 0x83);
        EXPECT_EQ(c.in.bx | c.in.cx | c.in.bp | c.in.di | c.in.es, 0);
        std::vector<uint8_t> p(c.block.begin(), c.block.end());
        ASSERT_EQ(p.size(), 16u);
        EXPECT_EQ(p[0], 16);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2] | p[3] << 8, 1);
        EXPECT_EQ(std::vector<uint8_t>(p.begin() + 8, p.end()),
                  (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}));
    }
    // The buffer holds three sectors, but the write hands over only the one that was asked for.
    EXPECT_EQ(bios.calls[0].buffer, std::vector<uint8_t>(512, 0x11));
}

struct RangeCase {
    const char* name;
    uint32_t sector;
    u16 count;
    bool ok;
};

class RangeCheck : public Bdrvs, public testing::WithParamInterface<RangeCase> {};

// Sector and count must end within the 100 sectors: 98 + 2 = 100 is accepted, 98 + 3 = 101 is not.
// A refusal prints its line and never reaches the BIOS.
TEST_P(RangeCheck, TransfersLieWhollyInsideTheDrive) {
    Attach(1, 100);
    Probe();
    RangeCase c = GetParam();
    std::vector<u8> b(512 * 127);
    EXPECT_EQ(bdrvs::DoRd(1, c.sector, c.count, b.data()), c.ok);
    EXPECT_EQ(bdrvs::DoWr(1, c.sector, c.count, b.data()), c.ok);
    EXPECT_EQ(fake::out, c.ok ? "" : Line(zektext::kReadBeyond, 1, c.sector, 100, c.count) +
                                         Line(zektext::kWriteBeyond, 1, c.sector, 100, c.count));
    EXPECT_EQ(bios.calls.size(), c.ok ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeCheck,
    testing::Values(RangeCase{"LastSector", 99, 1, true}, RangeCase{"FirstBeyondTheEnd", 100, 1, false},
                    RangeCase{"RunsPastTheEnd", 98, 3, false}, RangeCase{"EndsAtTheEnd", 98, 2, true},
                    RangeCase{"WholeDrive", 0, 100, true}, RangeCase{"WholeDriveFrom1", 1, 100, false},
                    RangeCase{"LargestAddress", 0xFFFFFFFF, 1, false},
                    RangeCase{"TwoBeyondTheEnd", 101, 1, false}),
    CaseName());

TEST_F(Bdrvs, CountLimitPerCall) {
    Attach(1, 100);
    Attach(2, 1000);
    Probe();
    std::vector<u8> b(512 * 128);
    // The drive has 1000 sectors, so the range is good and the count alone is refused: a call
    // moves at most 127 sectors.
    EXPECT_FALSE(bdrvs::DoRd(2, 0, 128, b.data()));
    EXPECT_FALSE(bdrvs::DoWr(2, 0, 128, b.data()));
    EXPECT_EQ(fake::out, Line(zektext::kReadBeyond, 2, 0, 1000, 128) + Line(zektext::kWriteBeyond, 2, 0, 1000, 128));
    EXPECT_TRUE(bios.calls.empty());
    fake::out.clear();
    EXPECT_TRUE(bdrvs::DoRd(2, 0, 127, b.data()));
    EXPECT_FALSE(bdrvs::DoRd(1, 0, 127, b.data()));  // 127 goes on to the range check
    EXPECT_EQ(fake::out, Line(zektext::kReadBeyond, 1, 0, 100, 127));
    EXPECT_EQ(bios.calls.size(), 1u);
}

// An absent drive has 0 sectors, so even sector 0 lies beyond its end; the line shows that size.
TEST_F(Bdrvs, AbsentDriveRefusesBeforeAnyCall) {
    Probe();
    u8 b[512];
    EXPECT_FALSE(bdrvs::Read(5, 0, View(b), 0, 1));
    EXPECT_EQ(fake::out, Line(zektext::kReadBeyond, 5, 0, 0, 1));
    EXPECT_TRUE(bios.calls.empty());
}

struct BiosFailure {
    const char* name;
    fake::Fault fault;
};

class FailedCall : public Bdrvs, public testing::WithParamInterface<BiosFailure> {};

// The fault sits on sector 5, where the transfer of four sectors starts. Success takes a clear
// carry, status 0 and a count of exactly 4, and each case breaks at least one of these.
TEST_P(FailedCall, IsOneErr2LineWithWhatTheBiosLeft) {
    Attach(1, 100);
    BiosFailure c = GetParam();
    bios.disks[0].faults[5] = c.fault;
    Probe();
    std::vector<u8> b(512 * 4);
    EXPECT_FALSE(bdrvs::Read(1, 5, {b.data(), static_cast<u16>(b.size())}, 0, 4));
    EXPECT_FALSE(bdrvs::Write(1, 5, {b.data(), static_cast<u16>(b.size())}, 0, 4));
    // The line gives what the BIOS left: its carry, its status and its count.
    const fake::Fault& f = c.fault;
    EXPECT_EQ(fake::out, Line(zektext::kReadFailed, 1, 5, 100, 4, f.carry, f.status, f.moved) +
                             Line(zektext::kWriteFailed, 1, 5, 100, 4, f.carry, f.status, f.moved));
    EXPECT_EQ(bios.calls.size(), 2u);  // no retry
}

// Each fault gives carry, status and sectors moved. A count of 3 or of 5 fails against the 4 asked
// for, even with no carry and status 0.
INSTANTIATE_TEST_SUITE_P(Answers, FailedCall,
                         testing::Values(BiosFailure{"CarryAndTimeOut", {true, 0x80, 0}},
                                         BiosFailure{"ShortCount", {false, 0, 3}},
                                         BiosFailure{"CarryWithStatus0", {true, 0, 4}},
                                         BiosFailure{"StatusWithoutCarry", {false, 0x0C, 4}},
                                         BiosFailure{"MoreThanAskedFor", {false, 0, 5}}),
                         CaseName());

TEST_F(Bdrvs, DriveNumbersOutsideTheTableReadNothing) {
    Probe();
    u8 b[512];
    EXPECT_EQ(bdrvs::Sectors(0), 0u);
    EXPECT_EQ(bdrvs::Sectors(9), 0u);
    EXPECT_EQ(bdrvs::Sectors(255), 0u);
    EXPECT_FALSE(bdrvs::Read(0, 0, View(b), 0, 1));
    EXPECT_FALSE(bdrvs::Write(200, 0, View(b), 0, 1));
    // Four bytes, low byte first: the numbers 0 and 1. They are well formed, so the drive number
    // alone keeps these ranges from being passed on.
    const u8 zero[4] = {}, one[4] = {1};
    bdrvs::Range(0, View(zero), View(one));
    bdrvs::Range(9, View(zero), View(one));
    EXPECT_TRUE(bios.calls.empty());
    EXPECT_TRUE(bios.ranges.empty());
}

TEST_F(Bdrvs, ARangeGoesToTheDrivesUnitAsGivenAndMakesNoCall) {
    Probe();
    const u8 first[4] = {0x62}, count[4] = {2}, top[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    bdrvs::Range(1, View(first), View(count));
    bdrvs::Range(8, View(top), View(top));  // the disk service clips it
    bdrvs::Range(1, CBytes{first, 3}, View(count));  // too short to be a number
    // Three ranges were given and two arrive: the one whose first number has three bytes is
    // dropped.
    ASSERT_EQ(bios.ranges.size(), 2u);
    EXPECT_EQ((std::vector<uint32_t>{bios.ranges[0].unit, bios.ranges[0].first, bios.ranges[0].count}),
              (std::vector<uint32_t>{0x80, 0x62, 2}));
    EXPECT_EQ((std::vector<uint32_t>{bios.ranges[1].unit, bios.ranges[1].first, bios.ranges[1].count}),
              (std::vector<uint32_t>{0x87, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_TRUE(bios.calls.empty());
}

}  // namespace
