// The stack switch of IA32 (the C convention: the arguments on the stack;
// a call keeps EBX, EBP, EDI and ESI).
#include "forms/uefi/stack.h"

namespace uefi {

[[gnu::naked]] void RunOnStack(void (*)(), void**) {
    asm("push %ebp\n\tpush %ebx\n\tpush %edi\n\tpush %esi\n\t"
        // run and stack, above the four registers and the return address
        "mov 20(%esp), %eax\n\tmov 24(%esp), %edx\n\t"
        "mov %esp, (%edx)\n\t"
        "call *%eax\n\t"
        "ud2");
}

[[gnu::naked, noreturn]] void Unwind(void*) {
    asm("mov 4(%esp), %esp\n\t"
        "pop %esi\n\tpop %edi\n\tpop %ebx\n\tpop %ebp\n\t"
        "ret");
}

}  // namespace uefi
