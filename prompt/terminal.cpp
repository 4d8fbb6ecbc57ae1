#include "prompt/terminal.h"

namespace editor {
namespace {

const u8 kBackspace = 0x08, kDelete = 0x7F;
const u8 kNarrowest = 20;  // a row of the prompt, a blank, and some of a line

// Writes v in decimal at p; where the digits end.
char* Decimal(char* p, u8 v) {
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// The moves to the last column of the row above (up) or of this row, and
// the erase of it.
const char* ToLastColumn(Cursor& c, bool up) {
    char* p = c.moves;
    const char* start = up ? "\x1B[A\x1B[" : "\r\x1B[";
    while (*start != '\0') *p++ = *start++;
    p = Decimal(p, static_cast<u8>(Width(c) - 1));
    *p++ = 'C';
    *p++ = '\x1B';
    *p++ = '[';
    *p++ = 'K';
    *p = '\0';
    return c.moves;
}

}  // namespace

u8 Width(const Cursor& c) { return c.columns != 0 ? c.columns : kColumns; }

void Told(Cursor& c, u16 column) {
    if (column >= kNarrowest && column <= 255) c.columns = static_cast<u8>(column);
}

bool Breaks(const Cursor& c, u8 byte) {
    return c.columns != 0 && c.column == c.columns && byte >= ' ' && byte < kDelete;
}

void Advance(Cursor& c, u8 byte) {
    if (byte == '\r') {
        c.column = 0;
    } else if (byte == kBackspace) {
        if (c.column > 0) --c.column;
    } else if (byte >= ' ' && byte < kDelete) {
        c.column = static_cast<u8>(c.column == Width(c) ? 1 : c.column + 1);
    }
}

const char* Rubout(Cursor& c) {
    u8 width = Width(c);
    if (c.column != width && c.column != 0) {
        --c.column;
        return "\b \b";
    }
    bool past = c.column == width;
    c.column = static_cast<u8>(width - 1);
    return ToLastColumn(c, !past);
}

}  // namespace editor
