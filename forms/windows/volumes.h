// The volumes of a drive, taken before ZEK's first write to it. Windows
// refuses raw writes inside a mounted volume, and programs (the indexer, a
// virus scanner, AutoPlay) hold a stick's volumes for a few seconds after
// it comes: each volume on the drive is locked, tried again for a few
// seconds, and once every one is locked, all are dismounted. Any failure
// unlocks what was locked and dismounts nothing; a drive that holds the
// volume Windows runs or boots from is never touched. Portable: the
// volumes come through callbacks, Windows' own (walk.cpp) or a test's.
#pragma once
#include <stdint.h>

namespace volumes {

using Handle = void*;

constexpr uint32_t kMostExtents = 8;
constexpr int kTries = 20;  // per volume, a pause between two

// One volume of the PC, as the walk gives it.
struct Found {
    Handle h;  // open to be locked; nullptr: it may not be opened
    uint32_t disks[kMostExtents];  // the drives its extents lie on
    uint32_t extents;              // of disks
    bool system;  // Windows runs or boots from it
};

struct System {
    void* self;
    bool (*next)(void* self, Found& v);  // FALSE after the last volume
    bool (*lock)(void* self, Handle v);
    bool (*dismount)(void* self, Handle v);
    void (*unlock)(void* self, Handle v);
    void (*close)(void* self, Handle v);
    void (*pause)(void* self);  // between two tries of a lock
};

enum Result { kTaken, kInUse, kSystemDisk, kTooMany };

// The volumes on disk, locked and dismounted into held (room of them), n
// of them; on any other result none is held and none was dismounted.
Result Take(const System& s, uint32_t disk, Handle* held, int room, int& n);

}  // namespace volumes
