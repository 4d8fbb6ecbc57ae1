// The stack switch of x86-64 (Microsoft convention: the arguments in RCX,
// RDX; a call keeps RBX, RBP, RDI, RSI, R12 to R15 and XMM6 to XMM15).
#include "platform/uefi/stack.h"

namespace uefi {

[[gnu::naked]] void RunOnStack(void (*)(), void**) {
    asm("push %rbx\n\tpush %rbp\n\tpush %rdi\n\tpush %rsi\n\t"
        "push %r12\n\tpush %r13\n\tpush %r14\n\tpush %r15\n\t"
        // 32 bytes for the callee, ten XMM registers, 8 to align the stack.
        "sub $200, %rsp\n\t"
        "movaps %xmm6, 32(%rsp)\n\tmovaps %xmm7, 48(%rsp)\n\t"
        "movaps %xmm8, 64(%rsp)\n\tmovaps %xmm9, 80(%rsp)\n\t"
        "movaps %xmm10, 96(%rsp)\n\tmovaps %xmm11, 112(%rsp)\n\t"
        "movaps %xmm12, 128(%rsp)\n\tmovaps %xmm13, 144(%rsp)\n\t"
        "movaps %xmm14, 160(%rsp)\n\tmovaps %xmm15, 176(%rsp)\n\t"
        "mov %rsp, (%rdx)\n\t"
        "call *%rcx\n\t"
        "ud2");
}

[[gnu::naked, noreturn]] void Unwind(void*) {
    asm("mov %rcx, %rsp\n\t"
        "movaps 32(%rsp), %xmm6\n\tmovaps 48(%rsp), %xmm7\n\t"
        "movaps 64(%rsp), %xmm8\n\tmovaps 80(%rsp), %xmm9\n\t"
        "movaps 96(%rsp), %xmm10\n\tmovaps 112(%rsp), %xmm11\n\t"
        "movaps 128(%rsp), %xmm12\n\tmovaps 144(%rsp), %xmm13\n\t"
        "movaps 160(%rsp), %xmm14\n\tmovaps 176(%rsp), %xmm15\n\t"
        "add $200, %rsp\n\t"
        "pop %r15\n\tpop %r14\n\tpop %r13\n\tpop %r12\n\t"
        "pop %rsi\n\tpop %rdi\n\tpop %rbp\n\tpop %rbx\n\t"
        "ret");
}

}  // namespace uefi
