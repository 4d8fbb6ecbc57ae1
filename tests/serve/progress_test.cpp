// The progress line's logic over a clock and a standard error of the test's
// own: when it looks at the clock, when it draws, what it says.
#include "serve/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

u64 now;
u64 looks;
u32 columns = 80;
std::string err;

u64 Clock() {
    ++looks;
    return now;
}
void Err(const char* p, u32 n) { err.append(p, n); }
u32 Columns() { return columns; }

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        now = 1000;
        looks = 0;
        columns = 80;
        err.clear();
    }
    void Start(progress::Mode mode, u64 first, u64 count, bool shared = false) {
        progress::Init(mode, shared, {Clock, Err, Columns, "\n"});
        progress::Range(0x80, first, count);
    }
    // One disk call of sector, taking ms of the clock.
    void Call(u64 sector, u64 ms) {
        now += ms;
        if (progress::Due()) progress::At(sector, false);
    }
};

TEST_F(Progress, ClockIsReadAtMostEvery4096CallsOnAFastMedium) {
    Start(progress::kScreen, 0, 1000000);
    u64 last = 0;
    u64 most = 0;
    for (u64 i = 0; i < 1000000; ++i) {
        u64 before = looks;
        Call(i, i % 100 == 0 ? 1 : 0);  // 100000 sectors a second
        if (looks != before) {
            most = std::max(most, i - last);
            last = i;
        }
    }
    EXPECT_EQ(most, 4096u);
    EXPECT_LT(looks, 1000000u / 4096 + 20);
}

TEST_F(Progress, ASlowMediumIsLookedAtAFewTimesASecond) {
    Start(progress::kScreen, 0, 100000);
    for (u64 i = 0; i < 2000; ++i) Call(i, 20);  // 50 sectors a second, 40 s
    EXPECT_GT(looks, 40u * 2);
    EXPECT_LT(looks, 40u * 10);
}

TEST_F(Progress, DrawnAfterTwoSecondsAtMostOnceASecond) {
    Start(progress::kScreen, 100, 10000);
    for (u64 i = 0; i < 100; ++i) {
        Call(100 + i, 100);  // 10 s in all
        if (i == 18) {
            EXPECT_EQ(err, "") << "before two seconds";
        }
    }
    EXPECT_EQ(err.find("\rzek: drive 1: 21 of 10000 (0.2%), 10 sectors/s, 16 min 38 s left\033[K"), 0u)
        << err;
    // One draw a second from 2 s on, the last at 9 s.
    size_t draws = 0;
    for (size_t at = 0; (at = err.find("left\033[K", at)) != std::string::npos; ++at) ++draws;
    EXPECT_EQ(draws, 8u);
}

TEST_F(Progress, TheLineFitsItsTerminal) {
    struct {
        u32 columns;
        const char* line;
    } cases[] = {
        {80, "zek: drive 1: 21 of 31250000 (0.0%), 10 sectors/s, 868 h 3 min left"},
        {68, "zek: drive 1: 21 of 31250000 (0.0%), 10 sectors/s, 868 h 3 min left"},
        {67, "21 of 31250000 (0.0%), 10 sectors/s, 868 h 3 min left"},
        {40, "0.0%, 10 sectors/s, 868 h 3 min left"},
        {30, "0.0%, 868 h 3 min left"},
        {12, "0.0%, 868 h"},
    };
    for (const auto& c : cases) {
        SetUp();
        columns = c.columns;
        Start(progress::kScreen, 0, 31250000);
        for (u64 i = 0; i < 30; ++i) Call(i, 100);
        size_t end = err.rfind("\033[K");
        size_t start = err.rfind("\r", end) + 1;
        EXPECT_EQ(err.substr(start, end - start), c.line) << c.columns;
    }
}

TEST_F(Progress, EndSaysTheRunAndWhereItStopped) {
    Start(progress::kScreen, 0x10, 100);
    for (u64 i = 0; i < 30; ++i) Call(0x10 + i, 100);
    progress::End(false);
    EXPECT_EQ(err.substr(err.rfind("\r")), "\r\033[Kzek: drive 1: 100 sectors in 3 s, 33 sectors/s\n");

    Start(progress::kScreen, 0x10, 100);
    for (u64 i = 0; i < 30; ++i) Call(0x10 + i, 100);
    progress::At(0x10 + 30, true);
    progress::End(false);
    EXPECT_EQ(err.substr(err.rfind("\r")),
              "\r\033[Kzek: drive 1: 30 of 100 sectors in 3 s, 10 sectors/s\n"
              "zek: drive 1: stopped at sector 46 = 2EH\n");

    // Interrupted: where the calls got to.
    Start(progress::kScreen, 0x10, 100);
    for (u64 i = 0; i < 30; ++i) Call(0x10 + i, 100);
    progress::End(true);
    EXPECT_EQ(err.substr(err.rfind("\r")),
              "\r\033[Kzek: drive 1: 30 of 100 sectors in 3 s, 10 sectors/s\n"
              "zek: drive 1: stopped at sector 46 = 2EH\n");

    // A short run ends as it always did.
    err.clear();
    Start(progress::kScreen, 0, 100);
    for (u64 i = 0; i < 19; ++i) Call(i, 100);
    progress::End(false);
    EXPECT_EQ(err, "");
}

TEST_F(Progress, ALogGetsAWholeLineEveryFiveSeconds) {
    Start(progress::kLog, 0, 1000);
    for (u64 i = 0; i < 160; ++i) Call(i, 100);
    progress::End(false);
    EXPECT_EQ(err,
              "zek: drive 1: 51 of 1000 (5.1%), 10 sectors/s, 1 min 35 s left\n"
              "zek: drive 1: 101 of 1000 (10.1%), 10 sectors/s, 1 min 30 s left\n"
              "zek: drive 1: 151 of 1000 (15.1%), 10 sectors/s, 1 min 25 s left\n"
              "zek: drive 1: 1000 sectors in 16 s, 62 sectors/s\n");
}

TEST_F(Progress, SharedTerminalMakesRoomForOutput) {
    // Output at a row's start: the line is erased, the output written, the
    // line drawn again, the cursor left where output goes on.
    Start(progress::kScreen, 0, 1000, true);
    progress::AfterOut("ZEK\r\n", 5);
    for (u64 i = 0; i < 21; ++i) Call(i, 100);
    err.clear();
    progress::BeforeOut();
    EXPECT_EQ(err, "\r\033[K");
    progress::AfterOut("..", 2);
    // Output left its row unended: the line goes to the row below, and the
    // cursor back onto the last dot written again.
    EXPECT_EQ(err, "\r\033[K\r\nzek: drive 1: 21 of 1000 (2.1%), 10 sectors/s, 1 min 38 s left\033[K\r\033[A\r\033[1C.");
    err.clear();
    progress::BeforeOut();
    EXPECT_EQ(err, "\033[B\r\033[K\033[A\r\033[1C.");
    // A full row of 80 leaves the wrap pending: the 80th byte is written again.
    progress::AfterOut(std::string(78, '.').c_str(), 78);
    err.clear();
    progress::BeforeOut();
    EXPECT_EQ(err, "\033[B\r\033[K\033[A\r\033[79C.");
}

}  // namespace
