// Sizes for the drive lines of the start texts (size.h).
#include "prompt/size.h"

#include "core/lc.h"

namespace prompt {
namespace {

// Past these the bytes times ten would not fit in 64 bits: no drive comes
// near them, and the size is given in sectors alone.
constexpr u64 kMostBlocks = u64{1} << 44;
constexpr u32 kMostBytes = u32{1} << 16;

// v / 10, giving the remainder: the high half, then the low half 16 bits
// at a time, as the 16-bit build has no library for 64-bit division.
u8 DivideByTen(u64& v) {
    u32 high = static_cast<u32>(v >> 32);
    u32 low = static_cast<u32>(v);
    u32 part = high % 10 << 16 | low >> 16;
    high /= 10;
    u32 upper = part / 10;
    part = part % 10 << 16 | (low & 0xFFFF);
    v = static_cast<u64>(high) << 32 | upper << 16 | part / 10;
    return static_cast<u8>(part % 10);
}

}  // namespace

void Add(Piece& p, char c) {
    if (p.n < kRow) p.text[p.n++] = c;
}

void Add(Piece& p, const char* z) {
    while (*z != '\0') Add(p, *z++);
}

void Add(Piece& p, const Piece& more) {
    for (u16 i = 0; i < more.n; ++i) Add(p, more.text[i]);
}

// Not lc::Digits, which divides in the number's own width: the 16-bit build
// has no library for 64-bit division, so the digits come from DivideByTen.
void Number(Piece& p, u64 v) {
    char digits[20];
    u16 k = 0;
    do {
        digits[k++] = lc::DigitChar(DivideByTen(v));
    } while (v != 0);
    while (k > 0) Add(p, digits[--k]);
}

void SizeOf(u64 blocks, u32 bytes, Piece& p) {
    Add(p, ", ");
    Number(p, blocks);
    Add(p, blocks == 1 ? " sector" : " sectors");
    if (bytes != 512) {
        Add(p, " of ");
        Number(p, bytes);
        Add(p, " bytes");
    }
    if (blocks >= kMostBlocks || bytes > kMostBytes) return;
    // In tenths of the unit.
    u64 total = blocks * bytes;
    bool gib = total >= u64{1} << 30;
    u64 tenths = total * 10 >> (gib ? 30 : 20);
    u8 tenth = DivideByTen(tenths);
    Add(p, ", ");
    Number(p, tenths);
    Add(p, '.');
    Add(p, lc::DigitChar(tenth));
    Add(p, gib ? " GiB" : " MiB");
}

}  // namespace prompt
