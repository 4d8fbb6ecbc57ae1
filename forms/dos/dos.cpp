// The platform layer over MS-DOS, for the tiny model of ZEK.COM: one segment
// holds the program segment prefix, code, data and stack, so a pointer is an
// offset into it.
#include "base/tail.h"
#include "core/platform.h"

// Placed by the linker: the program segment prefix at offset 0, and the DOS
// major version that the entry code found.
extern "C" const u8 zek_psp[256];
extern "C" u8 zek_dos_major;

namespace platform {
namespace {

// The command tail: its length at 80h, the characters from 81h.
CBytes Tail() { return {zek_psp + 0x81, zek_psp[0x80]}; }

// One byte of another segment.
u8 FarByte(u16 seg, u16 off) {
    u8 b;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(b)
                 : "r"(seg), "r"(static_cast<u32>(off))
                 : "memory");
    return b;
}

// Copies the program's path, which DOS 3 and later put after the strings of
// the environment block and a count word. Gives the path's length.
bool ProgramPath(Text t, u16& len) {
    len = 0;
    u16 env = static_cast<u16>(zek_psp[0x2C] | zek_psp[0x2D] << 8);
    if (zek_dos_major < 3 || env == 0) return true;
    u16 i = 0;
    // The block is at most 32 KiB; a runaway scan stops there.
    const u16 kLimit = 0x8000;
    while (i < kLimit && FarByte(env, i) != 0) {
        while (i < kLimit && FarByte(env, i) != 0) ++i;
        ++i;
    }
    if (i >= kLimit - 3) return true;
    u16 strings = static_cast<u16>(FarByte(env, i + 1) | FarByte(env, i + 2) << 8);
    if (strings == 0) return true;
    bool cut = false;
    for (i += 3; i < kLimit; ++i) {
        u8 c = FarByte(env, i);
        if (c == 0) break;
        if (len < t.n) {
            t[len++] = static_cast<char>(c);
        } else {
            cut = true;
            break;
        }
    }
    return !cut;
}

}  // namespace

void Out(const char* p, u16 n) {
    // DOS keeps the upper halves of the 32-bit registers, but a resident
    // program hooked into INT 21h need not.
    asm volatile("pushal\n\tmovw $0x4000, %%ax\n\tmovw $1, %%bx\n\tint $0x21\n\tpopal"
                 :
                 : "c"(n), "d"(p)
                 : "memory", "cc");
}

u16 ArgCount() { return CountArgs(Tail()); }

bool ArgText(u16 n, Text t) {
    u16 len;
    bool fit;
    if (n == 0) {
        fit = ProgramPath(t, len);
    } else {
        bool cut;
        SplitTail(Tail(), n, t, len, cut);
        fit = !cut;
    }
    if (len < t.n) t[len] = 0;
    return fit;
}

[[noreturn]] void Stop(u8 status) {
    asm volatile("int $0x21" : : "a"(static_cast<u16>(0x4C00 | status)) : "memory");
    __builtin_unreachable();
}

}  // namespace platform
