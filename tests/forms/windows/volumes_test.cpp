// The volume walk of ZEK.EXE over a fake volume list, which wine has none
// of: which volumes are locked, in what order, the tries again, and that a
// failure leaves nothing locked and nothing dismounted.
#include "forms/windows/volumes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using volumes::Take;

struct Vol {
    std::vector<uint32_t> disks;
    bool system = false;
    bool opens = true;
    int busy = 0;  // locks refused before one is granted; -1: always
    bool dismounts = true;
};

// The PC's volumes and what was done to them, one letter and the volume's
// index a step: L lock (granted), D dismount, U unlock, C close, P pause.
struct Fake {
    std::vector<Vol> vols;
    size_t at = 0;
    size_t asked = 0;  // calls of next
    std::vector<int> tries;
    std::string log;
    int pauses = 0;

    static Fake& Of(void* self) { return *static_cast<Fake*>(self); }
    static int Index(volumes::Handle h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)) - 1; }
    void Step(char what, volumes::Handle h) { log += what + std::to_string(Index(h)) + " "; }

    static bool Next(void* self, volumes::Found& v) {
        Fake& f = Of(self);
        // A walk that asks again after the end would never stop.
        if (++f.asked > f.vols.size() + 1) throw std::runtime_error("the walk goes on past the last volume");
        if (f.at == f.vols.size()) return false;
        const Vol& x = f.vols[f.at];
        v = {};
        v.h = x.opens ? reinterpret_cast<volumes::Handle>(static_cast<intptr_t>(f.at + 1)) : nullptr;
        for (uint32_t d : x.disks) v.disks[v.extents++] = d;
        v.system = x.system;
        ++f.at;
        return true;
    }
    static bool Lock(void* self, volumes::Handle h) {
        Fake& f = Of(self);
        int i = Index(h);
        int busy = f.vols[i].busy;
        bool refused = busy < 0 || f.tries[i] < busy;
        ++f.tries[i];
        if (refused) return false;
        f.Step('L', h);
        return true;
    }
    static bool Dismount(void* self, volumes::Handle h) {
        Fake& f = Of(self);
        if (!f.vols[Index(h)].dismounts) return false;
        f.Step('D', h);
        return true;
    }
    static void Unlock(void* self, volumes::Handle h) { Of(self).Step('U', h); }
    static void Close(void* self, volumes::Handle h) { Of(self).Step('C', h); }
    static void Pause(void* self) { ++Of(self).pauses; }

    volumes::Result Run(uint32_t disk, int room, int& n, volumes::Handle* held) {
        tries.assign(vols.size(), 0);
        const volumes::System s = {this, Next, Lock, Dismount, Unlock, Close, Pause};
        return Take(s, disk, held, room, n);
    }
};

constexpr uint32_t kStick = 2;

Vol V(std::vector<uint32_t> disks, bool system = false, bool opens = true, int busy = 0) {
    Vol v;
    v.disks = disks;
    v.system = system;
    v.opens = opens;
    v.busy = busy;
    return v;
}

Vol Stuck(Vol v) {
    v.dismounts = false;
    return v;
}

Fake With(std::vector<Vol> vols) {
    Fake f;
    f.vols = vols;
    return f;
}

TEST(Volumes, OnlyTheDrivesOwnLockedAllThenDismounted) {
    // Volumes 1 and 3 lie on the stick (3 spans it and disk 1); 0 and 2 do not.
    Fake f = With({V({0}), V({kStick}), V({1}), V({1, kStick})});
    volumes::Handle held[8];
    int n = -1;
    EXPECT_EQ(f.Run(kStick, 8, n, held), volumes::kTaken);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Fake::Index(held[0]), 1);
    EXPECT_EQ(Fake::Index(held[1]), 3);
    // The others closed as the walk passes them, then every lock before any
    // dismount; the ones held stay open, locked.
    EXPECT_EQ(f.log, "C0 C2 L1 L3 D1 D3 ");
    EXPECT_EQ(f.at, f.vols.size());
}

// What a walk over a list does: its result, the volumes held, what was
// done to each (see Fake), and the pauses between tries of a lock.
struct Case {
    const char* what;
    std::vector<Vol> vols;
    int room;
    volumes::Result result;
    int held;
    const char* log;
    int pauses;
};

TEST(Volumes, Cases) {
    constexpr int kNever = -1;
    const Case cases[] = {
        {"a busy volume is tried again", {V({kStick}, false, true, 3)}, 8, volumes::kTaken, 1, "L0 D0 ", 3},
        // Every try, then the first unlocked and none dismounted.
        {"one that stays busy leaves nothing locked",
         {V({kStick}), V({kStick}, false, true, kNever), V({kStick})}, 8, volumes::kInUse, 0,
         "L0 U0 C0 C1 C2 ", volumes::kTries - 1},
        // Nothing locked: each volume opened is closed, once.
        {"the Windows volume's disk", {V({kStick}), V({kStick}, true), V({5}, true)}, 8,
         volumes::kSystemDisk, 0, "C2 C0 C1 ", 0},
        {"the boot volume's disk, which may not be opened", {V({kStick}), V({kStick}, true, false)}, 8,
         volumes::kSystemDisk, 0, "C0 ", 0},
        // Once all are locked, a dismount refused lets every one go.
        {"a dismount refused", {V({kStick}), Stuck(V({kStick}))}, 8, volumes::kInUse, 0,
         "L0 L1 D0 U0 C0 U1 C1 ", 0},
        {"more than there is room for", {V({kStick}), V({kStick}), V({kStick})}, 2, volumes::kTooMany, 0,
         "C2 C0 C1 ", 0},
        // Windows refuses the writes inside it itself.
        {"one that may not be opened is left to Windows", {V({kStick}, false, false), V({kStick})}, 8,
         volumes::kTaken, 1, "L1 D1 ", 0},
        {"no volumes", {}, 8, volumes::kTaken, 0, "", 0},
    };
    for (const Case& c : cases) {
        Fake f = With(c.vols);
        volumes::Handle held[8];
        int n = -1;
        EXPECT_EQ(f.Run(kStick, c.room, n, held), c.result) << c.what;
        EXPECT_EQ(n, c.held) << c.what;
        EXPECT_EQ(f.log, c.log) << c.what;
        EXPECT_EQ(f.pauses, c.pauses) << c.what;
    }
}

TEST(Volumes, EachLockTriedNoMoreThanItsTries) {
    Fake f = With({V({kStick}, false, true, -1)});
    volumes::Handle held[8];
    int n = -1;
    EXPECT_EQ(f.Run(kStick, 8, n, held), volumes::kInUse);
    EXPECT_EQ(f.tries[0], volumes::kTries);
}

}  // namespace
