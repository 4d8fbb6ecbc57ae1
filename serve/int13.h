// The INT 13h fixed-disk extensions served from a layer's own disks: the
// unit in DL, what 41h answers, the drive parameters of 48h, the disk
// address packet of 42h and 43h with its checks and the block loop, and the
// status in AH and the carry flag. A layer gives each disk's size, block
// size, read-only flag and block moves, and nothing more.
#pragma once
#include <stdint.h>

#include "base/edd.h"
#include "core/platform.h"
#include "serve/prefetch.h"

namespace int13 {

// Status bytes in AH, as a BIOS reports them.
constexpr u8 kOk = 0x00;
constexpr u8 kBadCommand = 0x01;  // also a sector range beyond the end
constexpr u8 kWriteProtected = 0x03;
constexpr u8 kMediaChanged = 0x06;
constexpr u8 kDeviceError = 0x0C;
constexpr u8 kNoMedia = 0x31;
constexpr u8 kTimeout = 0x80;
constexpr u8 kNotReady = 0xAA;
constexpr u8 kUndefined = 0xBB;

constexpr u16 kMostBlocks = 127;  // per call, as the extensions allow

// A medium served as one unit: all that its layer gives of it. Its blocks
// are read through the read-ahead window; drives may share one window, which
// then holds the blocks of the drive last read or given a range.
struct Drive {
    // self is the layer's unit; blocks is the size as attached, past which
    // no transfer goes; read is one trip of the window to the medium.
    prefetch::Medium medium;
    bool readOnly;
    // One block at lba from mem, and the status it earns.
    u8 (*write)(void* self, uint64_t lba, const unsigned char* mem);
    // The blocks that 48h gives, when fewer may remain than were attached;
    // nullptr: the blocks attached.
    uint64_t (*size)(void* self);
    prefetch::Window* window;
    uint32_t room;  // the blocks the window holds of this drive; 0: none fit
    // Set by read when a trip fails otherwise than by a device error.
    u8 failed;
};

constexpr int kUnits = 8;  // units 80h to 87h

// The call in the registers for the unit in DL, on drives[DL - 80h] (nullptr:
// no unit there), with its status in AH and the carry flag.
void Serve(platform::Regs& r, Drive* const drives[kUnits]);

// Whether the call in the registers moves sectors: an extended read or write.
inline bool Transfers(const platform::Regs& r) {
    u8 call = static_cast<u8>(r.ax >> 8);
    return call == EDD_READ || call == EDD_WRITE;
}

// The first block of the disk address packet at DS:SI; 0 when none is there.
uint64_t Sector(const platform::Regs& r);

// The reads of unit from now on go through count blocks from first on.
void Range(Drive* const drives[kUnits], u8 unit, uint64_t first, uint64_t count);

}  // namespace int13
