// Little-endian fields, the byte order of the BIOS's blocks, of the
// firmware's device paths and of the program's numbers. Each read is written
// out byte by byte, which the compiler makes one load where the machine is
// little-endian, and on any machine reads the same.
#pragma once
#include "base/types.h"

namespace le {

inline u16 Get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

inline u32 Get32(const u8* p) {
    return static_cast<u32>(Get16(p)) | static_cast<u32>(Get16(p + 2)) << 16;
}

inline u64 Get64(const u8* p) {
    return static_cast<u64>(Get32(p)) | static_cast<u64>(Get32(p + 4)) << 32;
}

inline void Put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

inline void Put32(u8* p, u32 v) {
    Put16(p, static_cast<u16>(v));
    Put16(p + 2, static_cast<u16>(v >> 16));
}

inline void Put64(u8* p, u64 v) {
    Put32(p, static_cast<u32>(v));
    Put32(p + 4, static_cast<u32>(v >> 32));
}

// The same at byte at of a view; the caller has checked that the field lies
// within it. The offset stays 16 bits wide, as the 16-bit forms count.
inline u16 Get16(CBytes b, u16 at) { return Get16(b.p + at); }
inline u32 Get32(CBytes b, u16 at) { return Get32(b.p + at); }
inline u64 Get64(CBytes b, u16 at) { return Get64(b.p + at); }
inline void Put16(Bytes b, u16 at, u16 v) { Put16(b.p + at, v); }
inline void Put32(Bytes b, u16 at, u32 v) { Put32(b.p + at, v); }

}  // namespace le
