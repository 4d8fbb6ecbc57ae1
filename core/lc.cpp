/*
 * Works on numbers held as byte runs, least significant byte first, whose width is the span's own.
 * Text conversion goes through a digit reader and a digit writer that note a failure in a flag and
 * carry on, so the verdict comes at the end. Counting up or down ripples a carry or borrow and
 * wraps at the width.
 */
#include "core/lc.h"

namespace lc {
namespace {

u8 DigitVal(char c) {
    if (c >= '0' && c <= '9') return static_cast<u8>(c - '0');
    if (c >= 'A' && c <= 'Z') return static_cast<u8>(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return static_cast<u8>(c - 'a' + 10);
    return 255;
}

i16 CompareByte(u8 x, u8 y) {
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
}

bool IncByte(u8& b) {
    b = static_cast<u8>(b + 1);
    return b == 0;
}

bool DecByte(u8& b) {
    b = static_cast<u8>(b - 1);
    return b == 255;
}

u16 TextLength(CText s) {
    u16 k = 0;
    while (k < s.n && s[k] != '\0') ++k;
    return k;
}

// Reads the digits of a text from its right-hand end, one per call.
struct DigitReader {
    CText s;
    u16 left;  // characters not yet read
    bool good;

    u8 GetDigit() {
        // Past the left end the digits read as 0, so "123" into two bytes gives hex 23, then 01.
        if (left == 0) return 0;
        --left;
        u8 v = DigitVal(s[left]);
        // DigitVal gives G to Z values from 16 up, so this test refuses them along with its 255.
        if (v >= 16) {
            good = false;
            return 0;
        }
        return v;
    }
};

// Writes digits into a text from its left-hand end, dropping what has no room.
struct DigitWriter {
    Text s;
    u16 pos;
    bool ok;

    void PutDigit(u8 v) {
        if (pos < s.n) {
            s[pos] = DigitChar(v);
            ++pos;
        } else {
            ok = false;
        }
    }
};

}  // namespace

// A refused text that was not empty has already overwritten n.
bool HexToNum(LongNum n, CText s) {
    u16 len = TextLength(s);
    if (len == 0) return false;
    DigitReader r{s, len, true};
    for (u16 i = 0; i < n.n; ++i) {
        u8 low = r.GetDigit();
        u8 high = r.GetDigit();
        n[i] = static_cast<u8>(16 * high + low);
    }
    // Leading zeros beyond the width are harmless; anything else is too big.
    u8 d = r.GetDigit();
    while (d == 0 && r.left > 0) d = r.GetDigit();
    return r.good && d == 0;
}

bool NumToHexN(Text s, CLongNum n, u16 count) {
    if (count > n.n) count = n.n;
    DigitWriter w{s, 0, true};
    for (u16 i = count; i > 0; --i) {
        w.PutDigit(static_cast<u8>(n[i - 1] >> 4));
        w.PutDigit(static_cast<u8>(n[i - 1] & 15));
    }
    if (count == 0) w.PutDigit(0);
    // A text filled exactly gets no NUL yet counts as success, as with four bytes in eight
    // characters.
    if (w.pos < s.n) s[w.pos] = '\0';
    return w.ok;
}

bool NumToHex(Text s, CLongNum n) { return NumToHexN(s, n, n.n); }

u16 SigBytes(CLongNum n) {
    // Stopping at 1 leaves zero one significant byte, so zeros of different nonzero widths compare
    // equal.
    u16 k = n.n;
    while (k > 1 && n[k - 1] == 0) --k;
    return k;
}

i16 Compare(CLongNum a, CLongNum b) {
    u16 la = SigBytes(a);
    u16 lb = SigBytes(b);
    if (la < lb) return -1;
    if (la > lb) return 1;
    for (u16 k = la; k > 0; --k) {
        i16 r = CompareByte(a[k - 1], b[k - 1]);
        if (r != 0) return r;
    }
    return 0;
}

void Inc(LongNum n) {
    bool carry = true;
    // Hex FF 00 becomes 00 01; the first byte that does not wrap ends the loop.
    for (u16 i = 0; carry && i < n.n; ++i) carry = IncByte(n[i]);
}

void Dec(LongNum n) {
    bool borrow = true;
    for (u16 i = 0; borrow && i < n.n; ++i) borrow = DecByte(n[i]);
}

void Init() {}

}  // namespace lc
