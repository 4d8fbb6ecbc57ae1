// The boot image's terminal: the screen through the BIOS and the first
// serial port, written together; keys from the keyboard and from the serial
// port, so that the machine can be driven from another one.
#pragma once
#include "platform/types.h"

// Kept from run to run: each run clears the BSS.
#define ZEK_KEEP __attribute__((section(".bss.keep")))

namespace term {

const int kNone = -1;
const int kBreak = 3;  // Ctrl-C from either side, or Ctrl-Break

// Sets up the serial port at 9600 baud, 8 data bits, no parity, 1 stop bit,
// when the machine has one.
void Init();

// One byte to the screen (BIOS teletype) and to the serial port.
void Put(u8 c);

// Nothing written yet, or the last byte was a line feed.
bool AtLineStart();

// Takes the keys waiting at the keyboard and the serial port into the
// type-ahead buffer, which keeps them for Key. Gives true, and keeps none of
// the rest, when one of them is kBreak.
bool Poll();

// The next key, type-ahead first: a character, kBreak, or kNone when no key
// waits. Keys without a character (cursor keys and the like) are skipped.
int Key();

// Drops every key that waits, typed ahead or not yet taken.
void Flush();

}  // namespace term
