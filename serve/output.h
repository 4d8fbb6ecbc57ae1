// Standard output held back, for the forms whose every write is a call of
// the system they run under (Linux, Windows): the bytes wait in a buffer,
// and go when it is full, at the form's next look once the first of them
// has waited a tenth of a second, and whole however the run ends. The form
// sends them; a handler that ends the run may send them from here.
#pragma once
#include "base/types.h"

namespace output {

// What a run that Ctrl-C ends gives as its status, as on DOS.
constexpr u8 kBreakStatus = 31;

// Output that has waited this long goes at the next look.
constexpr u64 kOldMs = 100;

constexpr u32 kBytes = 64 * 1024;

// The bytes held: held[0] up to held[filled], not included.
extern char held[kBytes];
extern volatile u32 filled;

// ms: a clock in milliseconds that never goes back; send: sends every byte
// held and sets filled to 0 (or drops them, where output has failed).
void Init(u64 (*ms)(), void (*send)());

// n bytes after those held, sent once they fill the buffer.
void Put(const char* p, u16 n);

// Whether bytes are held, the first of them written kOldMs or more ago.
bool Old();

}  // namespace output
