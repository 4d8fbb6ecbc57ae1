// The boot prompt, the same on the BIOS and on UEFI: the start text, then
// one run of the core per command line typed, as DOS would run ZEK.COM with
// that command tail. The keys and the screen are the form's terminal
// (term.h); what the keys mean is the editor's (prompt/editor).
#pragma once
#include "prompt/size.h"
#include "base/types.h"

namespace prompt {

// A character, text, a byte in two hex digits, a digit: for the form's
// start lines.
void Put(u8 c);
void Say(const char* z);
void Say(const Piece& p);
void Hex2(u8 v);
void Digit(u8 v);

// Given by each form: what ZEK runs on, as the first line names it ("the
// BIOS"), and the lines between that one and the last, which tell where
// the machine started and which drives ZEK sees.
extern const char kFirmware[];
void Where();

}  // namespace prompt

extern "C" {

// Entered once from the form's start; shows the start text, then the prompt.
[[noreturn]] void ZekBoot();

// The form's: one run of the core from a fresh start, and its end, which
// comes back from zek_run however deep in the run it is called.
void zek_run();
[[noreturn]] void zek_end_run();
}
