// The read-ahead window over a medium of our own that fails chosen blocks
// and keeps a log of every trip, read the way the core reads: its range told
// first, then one block at a time, in order, stopping at the first that fails.
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "serve/prefetch.h"

namespace {

constexpr uint32_t kBlock = 16;  // small blocks keep the fixture small

struct Trip {
    uint64_t lba;
    uint32_t n, got;
};

struct Fake {
    uint64_t blocks;
    std::set<uint64_t> bad;
    bool partial;  // a trip gives the blocks before its first bad one, as a file does
    std::vector<Trip> log;
};

unsigned char ByteOf(uint64_t lba, uint32_t i) { return static_cast<unsigned char>(lba * 13 + i); }

uint32_t ReadFake(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    Fake& f = *static_cast<Fake*>(self);
    uint32_t got = 0;
    while (got < n && lba + got < f.blocks && !f.bad.count(lba + got)) ++got;
    if (got < n && !f.partial) got = 0;  // a device fails the whole trip
    for (uint32_t b = 0; b < got; ++b) {
        for (uint32_t i = 0; i < kBlock; ++i) buf[b * kBlock + i] = ByteOf(lba + b, i);
    }
    f.log.push_back({lba, n, got});
    return got;
}

struct Case {
    const char* name;
    uint64_t blocks;
    uint32_t room;
    std::set<uint64_t> bad;
    uint64_t begin, count;
};

// Reads count blocks from begin on as the core does; gives the blocks read.
// A block at or past the medium's end fails, so lba never wraps.
uint64_t ReadRange(Fake& f, uint32_t room, uint64_t begin, uint64_t count) {
    std::vector<unsigned char> room_(room * kBlock);
    prefetch::Window w;
    prefetch::Init(w, room_.data(), room);
    prefetch::Range(w, begin, count);
    const prefetch::Medium m = {&f, ReadFake, kBlock, f.blocks};
    unsigned char mem[kBlock];
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t lba = begin + i;
        if (!prefetch::Read(w, m, lba, mem)) return i;
        for (uint32_t b = 0; b < kBlock; ++b) EXPECT_EQ(mem[b], ByteOf(lba, b)) << "block " << lba;
    }
    return count;
}

class Ahead : public ::testing::TestWithParam<std::tuple<Case, bool>> {};

TEST_P(Ahead, FailsWhereOneAtATimeWouldAndAsksNoBlockTwiceNorOutsideTheRange) {
    const Case& c = std::get<0>(GetParam());
    Fake f{c.blocks, c.bad, std::get<1>(GetParam()), {}};
    uint64_t read = ReadRange(f, c.room, c.begin, c.count);

    // Exactly as reading one block at a time: up to the first bad one, or
    // the medium's end.
    uint64_t want = c.count;
    for (uint64_t b : c.bad) {
        if (b >= c.begin && b - c.begin < want) want = b - c.begin;
    }
    uint64_t toEnd = c.blocks > c.begin ? c.blocks - c.begin : 0;
    if (toEnd < want) want = toEnd;
    EXPECT_EQ(read, want);

    std::map<uint64_t, int> asked;
    for (const Trip& t : f.log) {
        EXPECT_GE(t.n, 1u);
        EXPECT_LE(t.n, c.room) << "a trip larger than the window";
        EXPECT_LE(t.lba + t.n, c.blocks) << "a trip past the end";
        EXPECT_TRUE(t.lba >= c.begin && t.lba - c.begin < c.count && c.count - (t.lba - c.begin) >= t.n)
            << "a trip of " << t.n << " from " << t.lba << " outside the range";
        for (uint64_t b = t.lba; b < t.lba + t.n; ++b) ++asked[b];
    }
    for (const auto& [block, times] : asked) EXPECT_LE(times, 2) << "block " << block;
}

const Case kCases[] = {
    // Bad blocks a long way into an in-order read, the window at its largest.
    {"bad_pair_far_in", 40000, 2048, {1000, 1001}, 0x300, 0x20000},
    {"bad_pair_from_100", 40000, 2048, {1000, 1001}, 0x100, 0x20000},
    // All good, bad blocks right after the range: never asked.
    {"bad_just_beyond", 40000, 2048, {1000, 1001}, 0x3C0, 0x28},
    {"bad_just_beyond_mid_window", 64, 16, {13}, 0, 13},
    {"bad_just_beyond_long", 40000, 2048, {9000}, 1, 8999},
    {"bad_just_beyond_one_block", 64, 16, {11}, 10, 1},
    {"bad_just_before", 64, 16, {9}, 10, 20},
    {"bad_first_block", 64, 16, {0}, 0, 40},
    {"bad_second_block", 64, 16, {1}, 0, 40},
    {"bad_at_window_edge", 64, 16, {7}, 0, 40},
    {"bad_after_window_edge", 64, 16, {8}, 0, 40},
    {"bad_last_block", 64, 16, {63}, 0, 64},
    {"scattered_beyond", 256, 16, {40, 41, 90, 200}, 2, 37},
    {"none_bad", 100, 16, {}, 0, 100},
    {"to_the_end_and_past", 50, 16, {}, 10, 45},
    {"to_the_end", 50, 16, {}, 46, 4},
    {"begins_at_the_end", 50, 16, {}, 50, 3},
    {"begins_past_the_end", 50, 16, {}, 60, 3},
    {"count_zero", 50, 16, {}, 5, 0},
    {"end_past_64_bits", 50, 16, {}, 40, std::numeric_limits<uint64_t>::max() - 20},
    {"end_past_64_bits_at_the_top", std::numeric_limits<uint64_t>::max(), 16,
     {std::numeric_limits<uint64_t>::max() - 3}, std::numeric_limits<uint64_t>::max() - 30, 100},
    {"one_block_window", 20, 1, {9}, 0, 20},
    {"two_block_window", 20, 2, {9}, 0, 20},
    // A room that is no power of two: the window grows to it, never past.
    {"room_of_six", 100, 6, {}, 0, 100},
    {"room_of_six_bad", 100, 6, {40}, 0, 100},
    // The medium ends one block short of the next window.
    {"window_one_past_the_end", 30, 16, {}, 0, 100},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Ahead, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_partial" : "_whole");
    });

// A window of room blocks over a fake medium of blocks good ones.
struct Reader {
    Fake f;
    std::vector<unsigned char> room;
    prefetch::Window w;
    prefetch::Medium m;

    // Reads go through the whole medium.
    Reader(uint64_t blocks, uint32_t roomBlocks) : f{blocks, {}, false, {}}, room(roomBlocks * kBlock) {
        prefetch::Init(w, room.data(), roomBlocks);
        prefetch::Range(w, 0, blocks);
        m = {&f, ReadFake, kBlock, blocks};
    }

    std::vector<uint32_t> Sizes() const {
        std::vector<uint32_t> sizes;
        for (const Trip& t : f.log) sizes.push_back(t.n);
        return sizes;
    }

    bool At(uint64_t lba) {
        unsigned char mem[kBlock];
        return prefetch::Read(w, m, lba, mem);
    }
};

TEST(AheadWindow, GrowsWhileReadsStayInOrderAndStartsAgainWhenTheyJump) {
    Reader r(1000, 8);
    for (uint64_t lba = 0; lba < 31; ++lba) ASSERT_TRUE(r.At(lba));
    ASSERT_TRUE(r.At(500));
    // 1, 2, 4, then the window's room; a jump starts from one block again.
    EXPECT_EQ(r.Sizes(), (std::vector<uint32_t>{1, 2, 4, 8, 8, 8, 1}));
}

TEST(AheadWindow, ReadsAheadInsideTheRangeAloneAndOverNoneNowhere) {
    Reader r(1000, 8);
    prefetch::Range(r.w, 10, 20);
    for (uint64_t lba = 0; lba < 40; ++lba) ASSERT_TRUE(r.At(lba));
    std::vector<uint32_t> ones(10, 1), want = ones;
    // In order from the block before it; its end cuts the last trip.
    for (uint32_t n : {2, 4, 8, 6}) want.push_back(n);
    want.insert(want.end(), ones.begin(), ones.end());
    EXPECT_EQ(r.Sizes(), want);

    // A window that was told no range.
    r.f.log.clear();
    prefetch::Init(r.w, r.room.data(), 8);
    for (uint64_t lba = 0; lba < 10; ++lba) ASSERT_TRUE(r.At(lba));
    EXPECT_EQ(r.Sizes(), ones);

    // A range whose end lies past 64 bits runs to the medium's end.
    r.f.log.clear();
    prefetch::Range(r.w, 990, std::numeric_limits<uint64_t>::max() - 10);
    for (uint64_t lba = 990; lba < 1000; ++lba) ASSERT_TRUE(r.At(lba));
    EXPECT_EQ(r.Sizes(), (std::vector<uint32_t>{1, 2, 4, 3}));
}

TEST(AheadWindow, ForgottenBlocksAreReadAgain) {
    Reader r(100, 8);
    for (uint64_t lba = 0; lba < 4; ++lba) ASSERT_TRUE(r.At(lba));
    size_t trips = r.f.log.size();
    prefetch::Forget(r.w);
    ASSERT_TRUE(r.At(4));  // held before: asked again after a write
    EXPECT_EQ(r.f.log.size(), trips + 1);
    EXPECT_EQ(r.f.log.back().lba, 4u);
}

// Every trip, as (first block, blocks asked, blocks given).
std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> Log(const Fake& f) {
    std::vector<std::tuple<uint64_t, uint32_t, uint32_t>> log;
    for (const Trip& t : f.log) log.emplace_back(t.lba, t.n, t.got);
    return log;
}

TEST(AheadWindow, AfterAFailedWindowEachBlockIsOneTripAndTheBadOneIsAskedTwice) {
    using L = std::vector<std::tuple<uint64_t, uint32_t, uint32_t>>;
    // A device fails the whole trip: its blocks are then read one by one.
    Reader device(100, 8);
    device.f.bad = {12};
    for (uint64_t lba = 0; lba < 12; ++lba) ASSERT_TRUE(device.At(lba));
    EXPECT_FALSE(device.At(12));
    EXPECT_EQ(Log(device.f), (L{{0, 1, 1}, {1, 2, 2}, {3, 4, 4}, {7, 8, 0}, {7, 1, 1}, {8, 1, 1}, {9, 1, 1},
                                {10, 1, 1}, {11, 1, 1}, {12, 1, 0}}));
    // A file gives the blocks before the bad one: no trip for those again.
    Reader file(100, 8);
    file.f.bad = {12};
    file.f.partial = true;
    for (uint64_t lba = 0; lba < 12; ++lba) ASSERT_TRUE(file.At(lba));
    EXPECT_FALSE(file.At(12));
    EXPECT_EQ(Log(file.f), (L{{0, 1, 1}, {1, 2, 2}, {3, 4, 4}, {7, 8, 5}, {12, 1, 0}}));
    // A bad block that a window starts at: asked in the window and alone.
    Reader first(100, 8);
    first.f.bad = {7};
    for (uint64_t lba = 0; lba < 7; ++lba) ASSERT_TRUE(first.At(lba));
    EXPECT_FALSE(first.At(7));
    EXPECT_EQ(Log(first.f), (L{{0, 1, 1}, {1, 2, 2}, {3, 4, 4}, {7, 8, 0}, {7, 1, 0}}));
}

// The blocks a failed window left behind stay blocks of their own when the
// reads start again below them (a second read at the boot prompt): the trips
// up to them still grow from one block, and never past the window's room,
// however far below them the reads start.
TEST(AheadWindow, ReadsBelowBlocksThatFailedAskNoMoreThanTheRoom) {
    Reader r(400, 8);
    r.f.bad = {300};
    for (uint64_t lba = 0; lba < 300; ++lba) ASSERT_TRUE(r.At(lba));
    ASSERT_FALSE(r.At(300));
    r.f.log.clear();
    prefetch::Range(r.w, 0, 400);
    for (uint64_t lba = 0; lba < 20; ++lba) ASSERT_TRUE(r.At(lba));
    EXPECT_EQ(r.Sizes(), (std::vector<uint32_t>{1, 2, 4, 8, 8})) << "trips past the room overrun the buffer";
}

TEST(AheadWindow, NothingAtOrPastTheEndIsAsked) {
    Reader r(10, 4);
    EXPECT_FALSE(r.At(10));
    EXPECT_FALSE(r.At(UINT64_MAX));
    EXPECT_TRUE(r.f.log.empty());
}

}  // namespace
