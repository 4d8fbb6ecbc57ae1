// The volumes of a drive, locked and dismounted: see volumes.h.
#include "forms/windows/volumes.h"

namespace volumes {

namespace {

bool On(const Found& v, uint32_t disk) {
    for (uint32_t i = 0; i < v.extents && i < kMostExtents; ++i) {
        if (v.disks[i] == disk) return true;
    }
    return false;
}

bool Lock(const System& s, Handle v) {
    for (int t = 1;; ++t) {
        if (s.lock(s.self, v)) return true;
        if (t == kTries) return false;
        s.pause(s.self);
    }
}

// Lets go of every volume held, the first locked ones unlocked.
Result Release(const System& s, Handle* held, int locked, int& n, Result why) {
    for (int i = 0; i < n; ++i) {
        if (i < locked) s.unlock(s.self, held[i]);
        s.close(s.self, held[i]);
    }
    n = 0;
    return why;
}

}  // namespace

Result Take(const System& s, uint32_t disk, Handle* held, int room, int& n) {
    n = 0;
    Result why = kTaken;
    Found v;
    // The whole list is walked, every volume not kept closed.
    while (s.next(s.self, v)) {
        bool keep = v.h != nullptr && On(v, disk);
        if (On(v, disk) && v.system) why = kSystemDisk;
        if (keep && n == room && why == kTaken) why = kTooMany;
        if (keep && n < room) {
            held[n++] = v.h;
        } else if (v.h != nullptr) {
            s.close(s.self, v.h);
        }
    }
    if (why != kTaken) return Release(s, held, 0, n, why);
    for (int i = 0; i < n; ++i) {
        if (!Lock(s, held[i])) return Release(s, held, i, n, kInUse);
    }
    for (int i = 0; i < n; ++i) {
        if (!s.dismount(s.self, held[i])) return Release(s, held, n, n, kInUse);
    }
    return kTaken;
}

}  // namespace volumes
