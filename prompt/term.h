// The boot prompt's terminal, one for each form: on the BIOS the screen and
// the first serial port, on UEFI the firmware's console. What the keys mean
// is the editor's (prompt/editor); this is the machine's side.
#pragma once
#include "prompt/editor.h"
#include "base/types.h"

// Kept from run to run: on the BIOS each run starts the rest of memory
// afresh. On UEFI the program's memory lasts, and the core's modules start
// their own state afresh.
#ifdef __ELF__
#define ZEK_KEEP __attribute__((section(".bss.keep")))
#else
#define ZEK_KEEP
#endif

namespace term {

// Makes the terminal ready, once before the start text; the keys it
// receives go to the type-ahead, which is the prompt's.
void Init(editor::Ahead& keys);

// One byte to the screen (and to the serial port).
void Put(u8 c);

// Takes the last character of the line off the screen, from the end of the
// row above when the cursor stands at the start of a row.
void Rubout();


// Moves the keys that have come since into the type-ahead.
void Receive();

}  // namespace term
