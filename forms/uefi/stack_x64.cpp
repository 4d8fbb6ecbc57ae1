// The stack switch of x86-64 (Microsoft convention: the arguments in RCX,
// RDX; a call keeps RBX, RBP, RDI, RSI, R12 to R15 and XMM6 to XMM15). The
// program uses no vector registers, and the firmware's calls keep them: the
// general ones alone are kept here, and no SSE instruction is needed, which
// some firmware leaves off.
#include "forms/uefi/stack.h"

namespace uefi {

[[gnu::naked]] void RunOnStack(void (*)(), void**) {
    asm("push %rbx\n\tpush %rbp\n\tpush %rdi\n\tpush %rsi\n\t"
        "push %r12\n\tpush %r13\n\tpush %r14\n\tpush %r15\n\t"
        // 32 bytes for the callee, 8 to align the stack.
        "sub $40, %rsp\n\t"
        "mov %rsp, (%rdx)\n\t"
        "call *%rcx\n\t"
        "ud2");
}

[[gnu::naked, noreturn]] void Unwind(void*) {
    asm("mov %rcx, %rsp\n\t"
        "add $40, %rsp\n\t"
        "pop %r15\n\tpop %r14\n\tpop %r13\n\tpop %r12\n\t"
        "pop %rsi\n\tpop %rdi\n\tpop %rbp\n\tpop %rbx\n\t"
        "ret");
}

}  // namespace uefi
