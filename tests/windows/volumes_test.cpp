// The volume walk of ZEK.EXE over a fake volume list, which wine has none
// of: which volumes are locked, in what order, the tries again, and that a
// failure leaves nothing locked and nothing dismounted.
#include "platform/windows/volumes.h"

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
    static bool Dismount(void* self, volumes::Handle h) { return Of(self).Step('D', h), true; }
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

TEST(Volumes, ABusyVolumeIsTriedAgain) {
    Fake f = With({V({kStick}, false, true, 3)});
    volumes::Handle held[8];
    int n = 0;
    EXPECT_EQ(f.Run(kStick, 8, n, held), volumes::kTaken);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(f.pauses, 3);
    EXPECT_EQ(f.log, "L0 D0 ");
}

TEST(Volumes, OneThatStaysBusyLeavesNothingLockedOrDismounted) {
    Fake f = With({V({kStick}), V({kStick}, false, true, -1), V({kStick})});
    volumes::Handle held[8];
    int n = -1;
    EXPECT_EQ(f.Run(kStick, 8, n, held), volumes::kInUse);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f.tries[1], volumes::kTries);
    EXPECT_EQ(f.pauses, volumes::kTries - 1);
    EXPECT_EQ(f.log, "L0 U0 C0 C1 C2 ");
}

TEST(Volumes, TheSystemDiskIsNeverTouched) {
    // Windows' volume, or its boot volume that cannot even be opened.
    for (bool opens : {true, false}) {
        Fake f = With({V({kStick}), V({kStick}, true, opens), V({5}, true)});
        volumes::Handle held[8];
        int n = -1;
        EXPECT_EQ(f.Run(kStick, 8, n, held), volumes::kSystemDisk) << opens;
        EXPECT_EQ(n, 0);
        // Nothing locked: each volume opened is closed, once.
        EXPECT_EQ(f.log, opens ? "C2 C0 C1 " : "C2 C0 ");
    }
}

TEST(Volumes, MoreThanThereIsRoomFor) {
    Fake f = With({V({kStick}), V({kStick}), V({kStick})});
    volumes::Handle held[2];
    int n = -1;
    EXPECT_EQ(f.Run(kStick, 2, n, held), volumes::kTooMany);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f.log, "C2 C0 C1 ");
}

TEST(Volumes, OneThatMayNotBeOpenedIsLeftToWindows) {
    // Windows refuses the writes inside it itself.
    Fake f = With({V({kStick}, false, false), V({kStick})});
    volumes::Handle held[8];
    int n = -1;
    EXPECT_EQ(f.Run(kStick, 8, n, held), volumes::kTaken);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(f.log, "L1 D1 ");
}

TEST(Volumes, NoVolumes) {
    Fake f;
    volumes::Handle held[8];
    int n = -1;
    EXPECT_EQ(f.Run(kStick, 8, n, held), volumes::kTaken);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(f.log, "");
}

}  // namespace
