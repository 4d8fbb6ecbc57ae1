// The console writer: text and numbers to standard output, in call order.
#pragma once
#include "base/types.h"

namespace console {

// Pads numbers on the left within their field; a blank unless a caller
// switches it for a while.
extern char fill;

void WriteString(CText text);  // up to the first NUL, or the whole buffer
void WriteChars(CText chars);  // all of them: for texts of known length
void WriteChar(char c);
void WriteLine();  // CR LF
// Right-aligned in width columns; a wider number is written whole.
void WriteDec(u32 value, u16 width);
void WriteHex(u32 value, u16 width);

void Init();

}  // namespace console
