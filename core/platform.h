// What the system needs from the machine: standard output, the program's
// arguments and end, and the gate to the BIOS disk services. One
// implementation per target lives below platform/.
#pragma once
#include "base/types.h"

namespace platform {

// Writes n bytes to standard output, after everything written before.
void Out(const char* p, u16 n);

// The number of arguments after the program name.
u16 ArgCount();

// Fills t with the text of argument n (0 is the program's path), followed by a
// NUL when room remains; beyond the last argument the text is empty. Gives
// FALSE when the argument was longer than t and had to be cut.
bool ArgText(u16 n, Text t);

// Ends the program at once, after all output has reached standard output.
[[noreturn]] void Stop(u8 status);

// One INT 13h call: the registers going in, and as the BIOS left them.
struct Regs {
    u16 ax, bx, cx, dx, bp, si, di, ds, es;
    u16 flags;  // carry is bit 0
};

void DiskService(Regs& r);

// The transfers of unit from now on go through count sectors from first on,
// in order. A disk service that reads ahead asks the medium for no sector
// outside them but the one it is asked for; a BIOS is told nothing.
void DiskRange(u8 unit, u32 first, u32 count);

// A real-mode address the BIOS can reach, for a byte of the program's memory.
struct FarPtr {
    u16 seg, off;
};

FarPtr Address(const void* p);

}  // namespace platform
