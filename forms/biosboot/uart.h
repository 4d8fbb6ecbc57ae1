// What the BIOS terminal makes of the first serial port's line status, apart
// from the port itself (term.cpp reads it), so that it can be tried on any
// status: which characters go to the prompt, and where a loss drops a line.
#pragma once
#include "prompt/editor.h"
#include "base/types.h"

namespace uart {

// The line status register of a 8250 or later.
const u8 kReceived = 0x01;  // a character waits
const u8 kOverrun = 0x02;   // one came while there was no room: it is gone
const u8 kParity = 0x04;    // the waiting character came with a parity error,
const u8 kFraming = 0x08;   // or without its stop bit,
const u8 kBreak = 0x10;     // or is the NUL that stands for a break
const u8 kSendable = 0x20;

// Not heeded: the FIFO's error bit (80h) only says that a damaged character
// is still in the FIFO, which reports it when that character comes to be
// read; taken as a loss at once, it would drop the line before that one.

// The waiting character is the one lost, not a key.
constexpr bool Damaged(u8 status) { return (status & (kParity | kFraming | kBreak)) != 0; }

// Characters were lost after those the port still holds.
constexpr bool Overran(u8 status) { return (status & kOverrun) != 0; }

// Takes in the character c that the port gave under the status read before
// it: a key, or the loss of one in its place, which drops its line.
inline void Take(editor::Ahead& a, editor::Escapes& e, u8 status, u8 c) {
    if (Damaged(status)) {
        editor::Lost(a, editor::kSerial);
    } else if (editor::Pass(e, c)) {
        editor::Feed(a, c, editor::kSerial);
    }
}

}  // namespace uart
