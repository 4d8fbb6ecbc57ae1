// The boot prompt's logic, apart from any BIOS: the keys typed ahead of the
// prompt, the escape sequences a serial terminal sends for its cursor and
// function keys, the line being edited, and what a run does with Ctrl-C and
// Ctrl-S. A platform feeds it the keys it receives and shows what it answers;
// all state lives in records the caller owns, zero meaning empty.
#pragma once
#include "base/types.h"

namespace editor {

const u8 kBreak = 0x03;   // Ctrl-C, or Ctrl-Break at the keyboard
const u8 kPause = 0x13;   // Ctrl-S, or XOFF from a serial terminal
const u8 kResume = 0x11;  // Ctrl-Q, or XON
const u8 kBell = 0x07;

// What Take gives besides a key.
const int kNone = -1;    // nothing waits
const int kLost = 256;   // a line was dropped here

// A serial terminal's escape sequences: ESC [ and ESC O (CSI and SS3) with
// their parameters up to the final character, their 8-bit forms, the Linux
// console's function keys (ESC [ [ and one letter), and ESC with one other
// character. A C1 byte that continues a UTF-8 character is part of that
// character, not a control.
struct Escapes {
    u8 state;
    u8 follow;  // bytes of a UTF-8 character still to come
    u8 fields;  // the CSI sequence's semicolons so far
    u16 number; // and its last number
    u16 told;   // the column of the last cursor position report, ESC [ r ; c R
};

// False when c belongs to an escape sequence, true when it is a key. A
// control character ends a sequence and is a key itself.
bool Pass(Escapes& e, u8 c);

// Where a key comes from: a line takes its keys from one of them.
enum Source : u8 { kKeyboard, kSerial };

// Keys typed ahead: kept in order until the prompt or a run takes them.
// One place stays free for the mark of a dropped line.
const u16 kAhead = 1024;

// Keys of one source that wait while a line of the other is open.
const u16 kWait = 256;

struct Ahead {
    u8 keys[kAhead];
    u16 head;  // where the oldest key is
    u16 count;
    bool paused;    // Ctrl-S came, and no key since
    bool dropping;  // a line did not fit: keys go until the next whole line
    bool skip[2];   // each source's line dropped: its keys go up to its end
    bool open;      // the last key queued did not end a line
    bool reading;   // the prompt reads a line
    Source from;    // of the open line
    u16 length;     // of the open line, as its rubouts leave it
    u16 solid;      // where its first character other than a blank is, plus 1
    u8 ended[2];    // each source's line end just fed: the other one goes with it
    u8 wait[kWait];
    u16 waiting;
    u16 bells;  // keys held at the prompt since, each owed a bell
};

// Queues a key from a source: the keyboard, or (through Pass) the serial
// line. CR, LF, CR LF and LF CR each end one line. A line that does not
// fit is dropped whole: a mark follows what of it is queued, and the rest
// of it goes, and so does every line after it until the mark has been
// taken. So does a line that grows longer than the prompt's line, alone,
// typed ahead or at the prompt: cut, it would run as another command.
// While a line of one source is open, the other's keys wait for its end
// (each rings a bell at the prompt), unless the line holds nothing but
// blanks, which the other source then takes over; a dropped line holds
// nothing. Ctrl-S and Ctrl-Q are not queued: they pause and resume a run.
void Feed(Ahead& a, u8 c, Source from);

// Keys of a source were lost before they reached Feed (the receiver
// overran): the line they belonged to is dropped, the lines after it stay.
void Lost(Ahead& a, Source from);

// The oldest key, kLost for the mark of a dropped line, or kNone.
int Take(Ahead& a);

// What a run does at each output and each disk call.
enum Hold { kGo, kHeld, kStop };

// kStop when a Ctrl-C waits, which goes with every key queued before it;
// kHeld while paused; kGo otherwise.
Hold Check(Ahead& a);

// The line at the prompt: at most 126 characters, so that with a blank in
// front it makes DOS's longest command tail.
const u16 kLine = 126;

struct Line {
    u8 text[kLine];
    u16 n;
};

// What the screen is to do for a key.
enum Step {
    kIgnore,  // nothing
    kShow,    // show the key's character
    kRubout,  // take the last character off
    kRefuse,  // a bell: the line is full
    kEnter,   // the line is done: end the screen line and run it
    kCancel,  // Ctrl-C: the line is gone, show ^C
    kDrop,    // the line was dropped: a bell, and the line is gone
};

Step Edit(Line& l, int key);

// True when the line holds nothing but blanks.
bool Blank(const Line& l);

// Where the arguments start: after a first word ZEK (any case), which is
// the program's name as on DOS, else at the start.
u16 Arguments(const Line& l);

}  // namespace editor
