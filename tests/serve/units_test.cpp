// The unit table over a form of the test's own, called as the core calls it:
// when the form is asked for its media, which units it flushes, and which
// calls it is told of as moving sectors.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve/units.h"
#include "tests/serve/calls.h"

namespace {

using namespace calls;

constexpr uint32_t kBlock = 512;

struct Medium {
    int13::Drive drive;
    unsigned char fill;
};

Medium media[2];
units::SharedWindow shared;
int attaches, moves;
std::vector<std::string> flushed;  // "index:fill" in the order flushed
std::vector<int> present;          // the indexes the form Puts its media at

uint32_t ReadMedium(void* self, uint64_t /*lba*/, uint32_t n, unsigned char* buf) {
    for (uint32_t i = 0; i < n * kBlock; ++i) buf[i] = static_cast<Medium*>(self)->fill;
    return n;
}

u8 WriteMedium(void* /*self*/, uint64_t /*lba*/, const unsigned char* /*mem*/) { return int13::kOk; }

void Attach() {
    ++attaches;
    units::Empty(shared);
    for (size_t i = 0; i < present.size(); ++i) {
        Medium& m = media[i];
        m.drive = {{&m, ReadMedium, kBlock, 64, nullptr, nullptr}, false, WriteMedium, nullptr, &shared.window,
                   units::Room(kBlock), int13::kOk};
        units::Put(present[i], &m.drive);
    }
}

void Moving() { ++moves; }

void Flush(int index, void* self) {
    flushed.push_back(std::to_string(index) + ":" + std::to_string(static_cast<Medium*>(self)->fill));
}

const units::Form kForm = {Attach, Moving, Flush};

class Units : public ::testing::Test {
protected:
    void SetUp() override {
        media[0].fill = 0xA1;
        media[1].fill = 0xB2;
        present = {0, 5};
        attaches = moves = 0;
        flushed.clear();
        units::Init(kForm);
    }
};

TEST_F(Units, MediaAreFoundAtTheFirstCallAndAgainOnlyAfterAfresh) {
    EXPECT_EQ(attaches, 0);
    EXPECT_TRUE(Present(0x80));
    EXPECT_TRUE(Present(0x85));
    EXPECT_FALSE(Present(0x81));
    platform::DiskRange(0x80, 0, 4);
    EXPECT_EQ(attaches, 1);
    units::Afresh();
    present = {1};
    EXPECT_EQ(attaches, 1);
    EXPECT_FALSE(Present(0x80));
    EXPECT_TRUE(Present(0x81));
    EXPECT_EQ(attaches, 2);
}

// The window follows the unit read: each unit's blocks are its own.
TEST_F(Units, EachUnitReadsItsOwnMedium) {
    unsigned char block[kBlock] = {};
    ASSERT_FALSE(Transfer(kRead, 0x85, 3, 1, block).carry);
    EXPECT_EQ(block[0], 0xB2);
    ASSERT_FALSE(Transfer(kRead, 0x80, 3, 1, block).carry);
    EXPECT_EQ(block[kBlock - 1], 0xA1);
}

TEST_F(Units, OnlyTransfersAreToldAsMoving) {
    unsigned char block[kBlock] = {};
    Present(0x80);
    Parameters(0x80);
    EXPECT_EQ(moves, 0);
    Transfer(kRead, 0x80, 0, 1, block);
    Transfer(kWrite, 0x85, 0, 1, block);
    Transfer(kRead, 0x81, 0, 1, block);  // no unit there: told all the same
    EXPECT_EQ(moves, 3);
}

// Every unit found is flushed once, by its index, none that is absent, and
// none before the units are found.
TEST_F(Units, FlushGoesToEachUnitFoundByItsIndex) {
    units::Flush();
    EXPECT_TRUE(flushed.empty());
    Present(0x80);
    units::Flush();
    EXPECT_EQ(flushed, (std::vector<std::string>{"0:161", "5:178"}));
}

}  // namespace
