// What a serial terminal shows of the bytes sent to it, as a VT100 takes
// them: its cursor goes back on a backspace but never leaves its row, and
// after the last column it stays there until the next character. Kept so
// that a rubout can take a character off across the start of a row, and so
// that its width, learned from the terminal, need not be 80.
#pragma once
#include "base/types.h"

namespace editor {

// The width taken where the terminal tells none.
const u8 kColumns = 80;

struct Cursor {
    u8 column;   // 0 to width - 1, or width past the last column
    u8 columns;  // the width the terminal told, or 0 for none
    char moves[16];
};

// The terminal's width: the one it told, else kColumns.
u8 Width(const Cursor& c);

// What asks a terminal for its width: the cursor to the far right of the
// row, then where it stands, which the terminal answers ESC [ row ; col R.
inline constexpr char kAskWidth[] = "\r\x1B[999C\x1B[6n";

// A width the terminal told in its answer to ESC [ 6 n, sent at the far
// right of a row: the column it stands in. One too small or too large for
// a row of the prompt is not taken.
void Told(Cursor& c, u16 column);

// True when the byte, about to be sent, needs a CR LF in front of it: a
// character past the last column of a terminal whose width is known. The
// row is broken there rather than by the terminal, which may not wrap.
bool Breaks(const Cursor& c, u8 byte);

// Keeps the terminal's column for a byte sent to it.
void Advance(Cursor& c, u8 byte);

// The bytes that take the line's last character off the terminal, its
// column kept: backspace, blank, backspace within a row; where the
// character stands in a row's last column (the cursor past it, or at the
// start of the next row), the terminal's moves there and an erase to the
// row's end, which start otherwise than with the backspace.
const char* Rubout(Cursor& c);

}  // namespace editor
