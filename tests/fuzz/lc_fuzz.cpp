// The multi-byte numbers against 128-bit arithmetic, on widths of 1 to 16
// bytes and text buffers of 1 to 40 characters. Every array is a heap block of
// exactly its size, so a byte touched beyond it is caught.
#include <cstring>
#include <memory>
#include <string>

#include "core/lc.h"
#include "tests/fuzz/expect.h"

namespace {

using u128 = unsigned __int128;
using expect::Input;

// The number is stored low byte first. Sixteen bytes fill the 128 bits exactly, so w must not be
// larger.
u128 Value(const u8* b, size_t w) {
    u128 v = 0;
    for (size_t i = w; i > 0; --i) v = v << 8 | b[i - 1];
    return v;
}

// Shifting a 128-bit value by 128 is undefined, hence the separate case for sixteen bytes.
u128 Mask(size_t w) { return w >= 16 ? ~u128{0} : (u128{1} << (8 * w)) - 1; }

// Lists the bytes in memory order, low byte first; substr(6) keeps the last two of the eight
// digits.
std::string Bytes(const u8* b, size_t w) {
    std::string s;
    for (size_t i = 0; i < w; ++i) s += expect::Hex8(b[i]).substr(6) + " ";
    return s;
}

// Mostly characters that matter to the parser, now and then any byte.
char TextChar(uint8_t b) {
    static const char kChars[] = "0123456789abcdefABCDEF0000Gg x+-h";
    // Three quarters of the byte values pick from the table, without its terminating NUL; C0h and
    // above are used as they are.
    return b < 0xC0 ? kChars[b % (sizeof kChars - 1)] : static_cast<char>(b);
}

int DigitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void HexToNum(Input& in) {
    size_t w = 1 + in.Byte() % 16, c = 1 + in.Byte() % 40;
    std::unique_ptr<u8[]> n(new u8[w]);
    std::unique_ptr<char[]> s(new char[c]);
    for (size_t i = 0; i < w; ++i) n[i] = in.Byte();
    for (size_t i = 0; i < c; ++i) s[i] = TextChar(in.Byte());
    // The old contents are kept because an empty text must leave the number untouched.
    std::unique_ptr<u8[]> before(new u8[w]);
    std::memcpy(before.get(), n.get(), w);
    bool got = lc::HexToNum({n.get(), static_cast<u16>(w)}, {s.get(), static_cast<u16>(c)});

    size_t len = 0;
    while (len < c && s[len] != '\0') ++len;
    std::string text(s.get(), len);
    if (len == 0) {
        FUZZ_CHECK(!got && std::memcmp(n.get(), before.get(), w) == 0, "empty text");
        return;
    }
    // The lowest 2w digit positions, invalid characters counted as 0.
    bool good = true, surplus = false;
    std::unique_ptr<u8[]> want(new u8[w]());
    for (size_t k = 0; k < len; ++k) {
        // The number is expected to be written even when the call reports failure. With width 1,
        // "1G2" must return false and leave 02, while "012" returns true and leaves 12h, since a
        // surplus zero does no harm.
        int v = DigitOf(text[len - 1 - k]);
        good = good && v >= 0;
        if (v < 0) v = 0;
        if (k < 2 * w) want[k / 2] = static_cast<u8>(want[k / 2] | v << (4 * (k % 2)));
        else surplus = surplus || v != 0;
    }
    std::string detail = "text \"" + text + "\" width " + std::to_string(w) + " got " + Bytes(n.get(), w);
    FUZZ_CHECK(got == (good && !surplus), detail);
    FUZZ_CHECK(std::memcmp(n.get(), want.get(), w) == 0, detail);
}

void NumToHexN(Input& in) {
    size_t w = 1 + in.Byte() % 16, c = 1 + in.Byte() % 40;
    // Mostly counts of 0 to 19, which fall on both sides of the width, and now and then any 16-bit
    // count.
    uint16_t count = in.Byte() < 0xF0 ? in.Byte() % 20 : in.U16();
    std::unique_ptr<u8[]> n(new u8[w]);
    std::unique_ptr<char[]> s(new char[c]);
    for (size_t i = 0; i < w; ++i) n[i] = in.Byte();
    // The filler is neither a digit nor NUL, so untouched characters can be told from written
    // ones.
    std::memset(s.get(), 0x7F, c);
    bool got = lc::NumToHexN({s.get(), static_cast<u16>(c)}, {n.get(), static_cast<u16>(w)}, count);

    size_t shown = count < w ? count : w;
    // No bytes to show still gives "0"; otherwise each byte gives two digits, leading zeros
    // included.
    std::string digits = shown == 0 ? "0" : "";
    for (size_t i = shown; i > 0; --i) digits += expect::Hex8(n[i - 1]).substr(6);
    // Bytes 34 12 give "1234". Capacity 3 must hold "123" and return false, capacity 4 holds all
    // digits without a terminator and returns true, and capacity 6 adds the NUL and leaves one
    // filler.
    std::string want = digits.substr(0, c);
    if (digits.size() < c) want += '\0';
    want.resize(c, '\x7F');  // nothing beyond the terminator is touched
    std::string detail = "bytes " + Bytes(n.get(), w) + "count " + std::to_string(count) + " capacity " +
                         std::to_string(c) + " gave " + std::string(s.get(), c);
    FUZZ_CHECK(got == (digits.size() <= c), detail);
    FUZZ_CHECK(std::string(s.get(), c) == want, detail);
}

void Compare(Input& in) {
    size_t wa = 1 + in.Byte() % 16, wb = 1 + in.Byte() % 16;
    std::unique_ptr<u8[]> a(new u8[wa]), b(new u8[wb]);
    // Sparse bytes, so that equal values of different widths come up.
    for (size_t i = 0; i < wa; ++i) a[i] = in.Byte() < 0x80 ? 0 : in.Byte();
    // About half of the bytes repeat a's byte at the same place, or 0 beyond its width, so a short
    // number often equals a longer one.
    for (size_t i = 0; i < wb; ++i) b[i] = in.Byte() < 0x80 ? (i < wa ? a[i] : 0) : in.Byte();
    u128 va = Value(a.get(), wa), vb = Value(b.get(), wb);
    i16 got = lc::Compare({a.get(), static_cast<u16>(wa)}, {b.get(), static_cast<u16>(wb)});
    i16 want = va < vb ? -1 : (va > vb ? 1 : 0);
    FUZZ_CHECK(got == want, Bytes(a.get(), wa) + "vs " + Bytes(b.get(), wb));
    // At least one byte counts as significant, so the value 0 has the length 1.
    size_t sig = wa;
    while (sig > 1 && a[sig - 1] == 0) --sig;
    FUZZ_CHECK(lc::SigBytes({a.get(), static_cast<u16>(wa)}) == sig, Bytes(a.get(), wa));
}

void Step(Input& in, bool up) {
    size_t w = 1 + in.Byte() % 16;
    std::unique_ptr<u8[]> n(new u8[w]);
    // Runs of FFh and 00h, where carries and borrows travel.
    for (size_t i = 0; i < w; ++i) {
        uint8_t b = in.Byte();
        n[i] = b < 0x60 ? 0xFF : (b < 0xC0 ? 0 : in.Byte());
    }
    // Results wrap at the width: with two bytes FFFFh + 1 gives 0 and 0 - 1 gives FFFFh, the mask
    // dropping whatever goes beyond.
    u128 want = (up ? Value(n.get(), w) + 1 : Value(n.get(), w) - 1) & Mask(w);
    // Taken before the step, because Inc and Dec change the bytes in place.
    std::string detail = Bytes(n.get(), w);
    (up ? lc::Inc : lc::Dec)({n.get(), static_cast<u16>(w)});
    FUZZ_CHECK(Value(n.get(), w) == want, detail + (up ? "+1" : "-1"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    // One input drives many cases in a row. Each turn takes at least the selecting byte, so the
    // loop ends; a case that runs out of input goes on with zeros.
    while (!in.Empty()) {
        switch (in.Byte() % 5) {
            case 0: HexToNum(in); break;
            case 1: NumToHexN(in); break;
            case 2: Compare(in); break;
            case 3: Step(in, true); break;
            default: Step(in, false); break;
        }
    }
    return 0;
}
