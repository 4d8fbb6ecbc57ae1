// The boot image's terminal: the screen through the BIOS and the first
// serial port, written together; keys from the keyboard and from the serial
// port, so that the machine can be driven from another one. What the keys
// mean is the editor's (platform/editor); this is the BIOS and the port.
#pragma once
#include "platform/types.h"

// Kept from run to run: each run clears the BSS.
#define ZEK_KEEP __attribute__((section(".bss.keep")))

namespace term {

// Sets up the serial port at 9600 baud, 8 data bits, no parity, 1 stop bit,
// DTR and RTS on, when the machine has one.
void Init();

// One byte to the screen (BIOS teletype) and to the serial port.
void Put(u8 c);

// Takes the last character of the line off the screen, from the end of the
// row above when the cursor stands at the start of a row; the serial port
// gets backspace, blank, backspace.
void Rubout();

// Nothing written yet, or the last byte was a line feed.
bool AtLineStart();

// The next key for the prompt, type-ahead first: a character, the editor's
// kBreak or kLost, or kNone when no key waits.
int Key();

// During a run: true when a Ctrl-C has come, which drops the keys typed
// before it. While the output is paused (Ctrl-S), waits here for a key.
bool Interrupted();

}  // namespace term
