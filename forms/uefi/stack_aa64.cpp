// The stack switch of ARM64 (the arguments in X0, X1; a call keeps X19 to
// X28, the frame pointer X29, and D8 to D15; the return address is in X30).
// The program uses no floating point registers, and the firmware's calls
// keep them: the general ones alone are kept here.
#include "forms/uefi/stack.h"

namespace uefi {

[[gnu::naked]] void RunOnStack(void (*)(), void**) {
    asm("sub sp, sp, #96\n\t"
        "stp x19, x20, [sp, #0]\n\tstp x21, x22, [sp, #16]\n\t"
        "stp x23, x24, [sp, #32]\n\tstp x25, x26, [sp, #48]\n\t"
        "stp x27, x28, [sp, #64]\n\tstp x29, x30, [sp, #80]\n\t"
        "mov x2, sp\n\t"
        "str x2, [x1]\n\t"
        "blr x0\n\t"
        "brk #1");
}

[[gnu::naked, noreturn]] void Unwind(void*) {
    asm("mov sp, x0\n\t"
        "ldp x19, x20, [sp, #0]\n\tldp x21, x22, [sp, #16]\n\t"
        "ldp x23, x24, [sp, #32]\n\tldp x25, x26, [sp, #48]\n\t"
        "ldp x27, x28, [sp, #64]\n\tldp x29, x30, [sp, #80]\n\t"
        "add sp, sp, #96\n\t"
        "ret");
}

}  // namespace uefi
