/*
 * Turns text and numbers into character runs for platform::Out; both number writers share one
 * routine, which reads fill at the moment it pads.
 */
#include "core/console.h"

#include "core/lc.h"
#include "core/platform.h"

namespace console {

char fill = ' ';

namespace {

void WriteNumber(u32 value, u16 width, u8 base) {
    char digits[10];  // 4294967295 has ten decimal digits
    u16 n = lc::Digits(View(digits), value, base);
    for (u16 i = n; i < width; ++i) platform::Out(&fill, 1);
    // The digits stand at the buffer's right-hand end: 42 has n = 2 and starts at digits + 8.
    platform::Out(digits + sizeof digits - n, n);
}

}  // namespace

void WriteString(CText text) {
    u16 k = 0;
    while (k < text.n && text[k] != '\0') ++k;
    platform::Out(text.p, k);
}

void WriteChars(CText chars) { platform::Out(chars.p, chars.n); }

void WriteChar(char c) { platform::Out(&c, 1); }

void WriteLine() { platform::Out("\r\n", 2); }

void WriteDec(u32 value, u16 width) { WriteNumber(value, width, 10); }

void WriteHex(u32 value, u16 width) { WriteNumber(value, width, 16); }

void Init() { fill = ' '; }

}  // namespace console
