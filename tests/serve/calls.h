// The INT 13h extensions called as the core calls them, through
// platform::DiskService, for the tests of the disk services that ZEK serves
// itself.
#pragma once
#include <cstdint>

#include "base/edd.h"
#include "base/le.h"
#include "core/platform.h"

namespace calls {

constexpr u8 kRead = EDD_READ, kWrite = EDD_WRITE;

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
    platform::Regs r = Call(EDD_CHECK, unit, nullptr, EDD_CHECK_KEY);
    return !Carry(r) && r.bx == EDD_CHECK_ANSWER && (r.cx & EDD_ACCESS);
}

struct Result {
    bool carry;
    u8 ah;
    u16 moved;  // the block count as the BIOS left it
};

// size: what the packet says its length is.
inline Result Transfer(u8 function, u8 unit, uint64_t lba, u16 count, unsigned char* buf, unsigned char size = 16) {
    unsigned char packet[16] = {size};
    le::Put16(packet + EDD_PACKET_COUNT, count);
    platform::FarPtr b = platform::Address(buf);
    le::Put16(packet + EDD_PACKET_OFFSET, b.off);
    le::Put16(packet + EDD_PACKET_SEGMENT, b.seg);
    le::Put64(packet + EDD_PACKET_LBA, lba);
    platform::Regs r = Call(function, unit, packet);
    return {Carry(r), Ah(r), le::Get16(packet + EDD_PACKET_COUNT)};
}

struct Params {
    bool carry;
    u8 ah;
    uint64_t sectors;
    u16 bytesPerSector;
};

inline Params Parameters(u8 unit) {
    unsigned char b[EDD_PARAMS_BYTES] = {EDD_PARAMS_BYTES};
    platform::Regs r = Call(EDD_GET_PARAMS, unit, b);
    return {Carry(r), Ah(r), le::Get64(b + EDD_PARAMS_BLOCKS), le::Get16(b + EDD_PARAMS_BLOCK)};
}

}  // namespace calls
