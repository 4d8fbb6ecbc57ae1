// The INT 13h extensions called as the core calls them, through
// platform::DiskService, for the tests of the disk services that ZEK serves
// itself.
#pragma once
#include <cstdint>

#include "core/platform.h"

namespace calls {

constexpr u8 kRead = 0x42, kWrite = 0x43;

inline void Put(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

inline uint64_t Get(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

inline platform::Regs Call(u8 function, u8 unit, const void* dsSi = nullptr, u16 bx = 0) {
    platform::Regs r{};
    r.ax = static_cast<u16>(function << 8);
    r.bx = bx;
    r.dx = unit;
    if (dsSi) {
        platform::FarPtr a = platform::Address(dsSi);
        r.ds = a.seg;
        r.si = a.off;
    }
    platform::DiskService(r);
    return r;
}

inline bool Carry(const platform::Regs& r) { return r.flags & 1; }
inline u8 Ah(const platform::Regs& r) { return static_cast<u8>(r.ax >> 8); }

inline bool Present(u8 unit) {
    platform::Regs r = Call(0x41, unit, nullptr, 0x55AA);
    return !Carry(r) && r.bx == 0xAA55 && (r.cx & 1);
}

struct Result {
    bool carry;
    u8 ah;
    u16 moved;  // the block count as the BIOS left it
};

// size: what the packet says its length is.
inline Result Transfer(u8 function, u8 unit, uint64_t lba, u16 count, unsigned char* buf, unsigned char size = 16) {
    unsigned char packet[16] = {size};
    Put(packet + 2, count, 2);
    platform::FarPtr b = platform::Address(buf);
    Put(packet + 4, b.off, 2);
    Put(packet + 6, b.seg, 2);
    Put(packet + 8, lba, 8);
    platform::Regs r = Call(function, unit, packet);
    return {Carry(r), Ah(r), static_cast<u16>(Get(packet + 2, 2))};
}

struct Params {
    bool carry;
    u8 ah;
    uint64_t sectors;
    u16 bytesPerSector;
};

inline Params Parameters(u8 unit) {
    unsigned char b[26] = {26};
    platform::Regs r = Call(0x48, unit, b);
    return {Carry(r), Ah(r), Get(b + 16, 8), static_cast<u16>(Get(b + 24, 2))};
}

}  // namespace calls
