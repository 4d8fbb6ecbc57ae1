// The register and buffer side of the INT 13h fixed-disk extensions, for a
// layer that serves them from disks of its own: what 41h answers, the
// drive parameters of 48h, the disk address packet of 42h and 43h, and the
// status in AH and the carry flag. What serves a unit is the layer's.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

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

// 41h: the extended disk access functions are there.
u8 Check(platform::Regs& r);

// 48h: the parameters of a unit of total blocks of blockSize bytes, as much
// of them as the caller's buffer at DS:SI takes.
u8 Parameters(const platform::Regs& r, uint64_t total, uint32_t blockSize);

// The disk address packet of 42h and 43h at DS:SI.
struct Packet {
    unsigned char* at;  // the packet itself
    u16 count;          // blocks asked for
    uint64_t lba;
    unsigned char* mem;  // the transfer buffer; nullptr when out of reach
};

// FALSE when DS:SI holds no packet. The count moved is set to 0 at once.
bool Take(const platform::Regs& r, Packet& p);

// The blocks moved, written back into the packet.
void Moved(const Packet& p, u16 moved);

// Sets AH and the carry flag for status; 41h answers with its version.
void Answer(platform::Regs& r, u8 status);

// The function in AH for a unit the layer has found: 41h, 48h with the
// unit's size as size(u, blocks, blockSize) gives it, 42h and 43h by the
// layer's transfer(u, r, write).
template <class Unit, class SizeOf, class Mover>
u8 Dispatch(platform::Regs& r, Unit& u, SizeOf size, Mover transfer) {
    uint64_t blocks;
    uint32_t blockSize;
    switch (r.ax >> 8) {
        case 0x41:
            return Check(r);
        case 0x48:
            size(u, blocks, blockSize);
            return Parameters(r, blocks, blockSize);
        case 0x42:
            return transfer(u, r, false);
        case 0x43:
            return transfer(u, r, true);
        default:
            return kBadCommand;
    }
}

}  // namespace int13
