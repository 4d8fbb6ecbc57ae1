// A progress line on standard error while a read, write or sign runs: the
// position, the rate and the time left, redrawn in place on a terminal (or
// written as whole lines for a log), and one line at the end of a run that
// showed it. Standard output's bytes stay as they are; on a terminal that
// shows both, the line is erased before output is written and drawn again
// after it, so that the terminal ends up showing the output alone.
// Portable: a form gives a clock, standard error and the terminal's width.
#pragma once
#include "base/types.h"

namespace progress {

struct Host {
    u64 (*ms)();                    // a clock in milliseconds that never goes back
    void (*err)(const char* p, u32 n);  // bytes to standard error, all of them
    u32 (*columns)();               // the terminal's width; 0 when it does not say
    const char* end;                // what ends a whole line: "\n", "\r\n"
};

enum Mode : u8 {
    kOff,
    kScreen,  // one line redrawn in place, on a terminal
    kLog,     // a whole line every few seconds
};

// What ZEK_PROGRESS asks for, setting its value when it is one character
// (else 0, as where it is unset): on a terminal the line unless "0", on
// none a log for "1", nothing otherwise.
Mode Asked(bool terminal, char setting);

// shared: standard output is the same terminal as standard error.
void Init(Mode mode, bool shared, const Host& host);

// A run of count sectors from first on starts on unit (80h is drive 1).
void Range(u8 unit, u64 first, u64 count);

// Called after every disk call: true when the clock is due for a look, which
// is then At's. Most calls cost this increment and compare alone.
extern u64 calls, next;
inline bool Due() { return ++calls == next; }

// The call that Due picked, or one that failed, moved sector.
void At(u64 sector, bool failed);

// Standard output is about to be written, and was written with p.
void BeforeOut();
void AfterOut(const char* p, u32 n);

// Another line is about to go to standard error: the line makes room.
void Clear();

// The run ends: its line goes, and the end's line follows when the run showed
// progress. stopped: by a signal, in the middle of the range.
void End(bool stopped);

}  // namespace progress
