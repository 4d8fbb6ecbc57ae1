// The boot image's prompt: it reads a command line and runs the core on it,
// once per line, as DOS would run ZEK.COM with that command tail.
#pragma once
#include "platform/types.h"

namespace shell {

// The command tail of the current run: a blank, then the line as typed.
CBytes Tail();

}  // namespace shell

extern "C" {

// Entered once from the start code; shows the start text, then the prompt.
[[noreturn]] void ZekBoot();

// Called during a run before each output and each BIOS disk call: a Ctrl-C
// or Ctrl-Break typed since ends the run here, as DOS would end ZEK.COM, and
// a Ctrl-S holds it here until the next key.
void zek_check_break();

// The start code's: one run of the core from a fresh start, and its end.
void zek_run();
[[noreturn]] void zek_end_run();

// The BIOS unit the machine booted from.
extern u8 zek_boot_unit;
}
