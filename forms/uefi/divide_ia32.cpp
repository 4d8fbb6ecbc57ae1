// The compiler's call for a division of 64-bit numbers on IA32, which the
// processor cannot do in one instruction: __aulldiv takes the dividend and
// the divisor on the stack, gives the quotient in EDX:EAX and takes its
// arguments off the stack itself. Outside the link-time optimisation, whose
// code generation would not keep it for the calls it makes.
#include "base/types.h"

// The quotient of a by b, a bit at a time with shifts, which need no call.
extern "C" [[gnu::used]] u64 zek_udiv64(u64 a, u64 b) {
    if (b == 0) return ~u64(0);
    u64 q = 0, r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = r << 1 | (a >> bit & 1);
        if (r >= b) {
            r -= b;
            q |= u64(1) << bit;
        }
    }
    return q;
}

// Four pushes of the arguments in their order (each one moves the next up
// to the same place), the call, and the return that takes 16 bytes away.
extern "C" [[gnu::naked]] void zek_aulldiv() asm("__aulldiv");
extern "C" [[gnu::naked]] void zek_aulldiv() {
    asm("pushl 16(%esp)\n\tpushl 16(%esp)\n\tpushl 16(%esp)\n\tpushl 16(%esp)\n\t"
        "call _zek_udiv64\n\t"
        "add $16, %esp\n\t"
        "ret $16");
}
