/*
 * Decodes the caller's registers and memory for the INT 13h extensions and encodes the results
 * back; it moves no sectors itself. Take must succeed before Moved, which writes through the
 * packet pointer Take stored. Answer comes last, since it replaces the function number in AH.
 */
#include "platform/int13.h"

#include "platform/host/memory.h"

namespace int13 {

namespace {

constexpr u16 kParamBytes = 26;  // the result of 48h that we fill
constexpr u8 kVersion = 0x21;    // extensions 1.1: 26-byte parameters

u16 Get16(const unsigned char* p) { return static_cast<u16>(p[0] | p[1] << 8); }

uint64_t Get64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Low byte first; bits of v above the given bytes are dropped.
void Put(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

}  // namespace

u8 Check(platform::Regs& r) {
    if (r.bx != 0x55AA) return kBadCommand;
    r.bx = 0xAA55;
    r.cx = 0x0001;  // the extended disk access functions
    return kOk;
}

u8 Parameters(const platform::Regs& r, uint64_t total, uint32_t blockSize) {
    unsigned char* b = memory::Resolve({r.ds, r.si});
    // The caller's first word gives its buffer size, so it is read before the loop below clears
    // it.
    if (!b || Get16(b) < kParamBytes) return kBadCommand;
    for (u16 i = 0; i < kParamBytes; ++i) b[i] = 0;
    constexpr u32 kHeads = 16, kPerTrack = 63;
    // Rounded down: 3000 blocks give 3000 / 1008 = 2 cylinders.
    uint64_t cylinders = total / (kHeads * kPerTrack);
    Put(b + 0, kParamBytes, 2);
    Put(b + 4, cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : cylinders, 4);
    Put(b + 8, kHeads, 4);
    Put(b + 12, kPerTrack, 4);
    Put(b + 16, total, 8);
    Put(b + 24, blockSize, 2);
    return kOk;
}

bool Take(const platform::Regs& r, Packet& p) {
    p.at = memory::Resolve({r.ds, r.si});
    if (!p.at || p.at[0] < 16) return false;
    p.count = Get16(p.at + 2);
    Put(p.at + 2, 0, 2);  // nothing moved yet
    p.lba = Get64(p.at + 8);
    // A null mem still counts as success here, so the caller tests it before moving data.
    p.mem = memory::Resolve({Get16(p.at + 6), Get16(p.at + 4)});
    return true;
}

void Moved(const Packet& p, u16 moved) { Put(p.at + 2, moved, 2); }

void Answer(platform::Regs& r, u8 status) {
    bool check = (r.ax >> 8) == 0x41;
    u8 ah = check && status == kOk ? kVersion : status;
    r.ax = static_cast<u16>(ah << 8 | (r.ax & 0xFF));
    r.flags = static_cast<u16>((r.flags & ~1u) | (status != kOk ? 1u : 0u));
}

}  // namespace int13
