// The boot prompt's way out of a run: RunOnStack calls run and keeps on the
// stack the registers that a call must keep, with where they are in *stack;
// Unwind(stack) comes back from RunOnStack, however deep in run it is
// called, as if run had returned. One file for each processor: stack_x64,
// stack_ia32, stack_aa64.
#pragma once

namespace uefi {

void RunOnStack(void (*run)(), void** stack);
[[noreturn]] void Unwind(void* stack);

}  // namespace uefi
