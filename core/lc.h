// Unsigned integers of any byte width, held as little-endian byte arrays
// (LongNum); the width of a number is the size of its storage.
#pragma once
#include "base/types.h"

namespace lc {

using LongNum = Bytes;
using CLongNum = CBytes;

// Parses hexadecimal text into n; FALSE unless every character is a hex
// digit and the value fits n. An empty text leaves n untouched.
bool HexToNum(LongNum n, CText s);

// Writes all bytes of n as hex digits, most significant first.
bool NumToHex(Text s, CLongNum n);

// Writes the low count bytes of n as hex digits; FALSE when they do not fit s.
bool NumToHexN(Text s, CLongNum n, u16 count);

// The number of bytes up to and including the highest nonzero one, at least 1.
u16 SigBytes(CLongNum n);

// -1, 0 or +1 as a is below, equal to or above b; widths may differ.
i16 Compare(CLongNum a, CLongNum b);

// n + 1 and n - 1, modulo 256 to the power of the width.
void Inc(LongNum n);
void Dec(LongNum n);

void Init();

// The digit of v, 0 to 15: 0 to 9, then upper-case A to F. Computed, not
// looked up: a table of digits would read as one of the program's texts.
constexpr char DigitChar(u8 v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); }

// v in base 10 or 16 at the end of s, without leading zeros; gives how
// many digits, or 0 when they do not fit. Every form writes its numbers
// with it. A template, so that each form divides in the widths it has: the
// 16-bit forms have no 64-bit division.
template <typename U>
u16 Digits(Text s, U v, u8 base) {
    for (u16 n = 1; n <= s.n; ++n) {
        s[s.n - n] = DigitChar(static_cast<u8>(v % base));
        v /= base;
        if (v == 0) return n;
    }
    return 0;
}

}  // namespace lc
