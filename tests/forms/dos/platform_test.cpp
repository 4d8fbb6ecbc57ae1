// PLATTEST.COM: the DOS layer on its own, under DOS. Run as
//   PLATTEST.COM abcdef "" x
// it checks the arguments, Address and the disk gate against a hostile
// INT 13h, and prints "platform ok" or one line per fault.
#include "core/platform.h"

extern "C" void fake_bios();
extern "C" u16 gate_probe(platform::Regs* r);
// The registers as the replacement INT 13h received them, in the order of the names in Gate.
extern "C" u16 bios_seen[9];

namespace {

// Fail clears it and nothing sets it again, so one fault is enough to withhold the closing line.
bool ok = true;

void Say(const char* s) {
    u16 n = 0;
    while (s[n]) ++n;
    platform::Out(s, n);
}

void Hex(u16 v) {
    char d[5];
    // Fills the digits from the last to the first: 1A2B stores B, 2, A, 1. Leading zeros stay.
    for (int i = 3; i >= 0; --i, v >>= 4) d[i] = "0123456789ABCDEF"[v & 15];
    d[4] = 0;
    Say(d);
}

void Fail(const char* what, u16 got, u16 want) {
    ok = false;
    Say(what);
    Say(" got ");
    Hex(got);
    Say(" want ");
    Hex(want);
    Say("\r\n");
}

void Expect(const char* what, u16 got, u16 want) {
    if (got != want) Fail(what, got, want);
}

bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // Both must be at their end: "ab" against "abc" stops with NUL against c and is not equal.
    return *a == *b;
}

void Args() {
    Expect("ArgCount", platform::ArgCount(), 3);
    char t[16];
    Expect("ArgText(1) fits", platform::ArgText(1, {t, 16}), 1);
    Expect("ArgText(1) text", Same(t, "abcdef"), 1);
    // Marks the byte after the six letters: a buffer of exactly 6 must take the text without a NUL
    // and leave this byte alone.
    t[6] = 'z';
    Expect("ArgText(1) exactly fits", platform::ArgText(1, {t, 6}), 1);
    Expect("ArgText(1) no NUL past the end", t[6], 'z');
    t[3] = 'z';
    Expect("ArgText(1) cut", platform::ArgText(1, {t, 3}), 0);
    Expect("ArgText(1) cut keeps what fits", t[2], 'c');
    Expect("ArgText(1) cut writes nothing past", t[3], 'z');
    t[0] = 'z';
    Expect("ArgText(2) empty", platform::ArgText(2, {t, 16}), 1);
    Expect("ArgText(2) text", t[0], 0);
    Expect("ArgText(3)", platform::ArgText(3, {t, 16}) && Same(t, "x"), 1);
    t[0] = 'z';
    Expect("ArgText(4) beyond", platform::ArgText(4, {t, 16}), 1);
    Expect("ArgText(4) text", t[0], 0);
    char path[128];
    Expect("ArgText(0)", platform::ArgText(0, {path, 128}), 1);
    // Holds only when the program is started from the root of C: under this name.
    Expect("ArgText(0) path", Same(path, "C:\\PLATTEST.COM"), 1);
}

void Addresses() {
    static u8 byte;
    u16 ds;
    asm("movw %%ds, %0" : "=r"(ds));
    platform::FarPtr a = platform::Address(&byte);
    Expect("Address seg", a.seg, ds);
    Expect("Address off", a.off, static_cast<u16>(reinterpret_cast<u32>(&byte)));
}

// One call through the gate with every register of the set distinct.
void Gate(u16 ah, u16 carry) {
    platform::Regs r = {static_cast<u16>(ah << 8 | 0x01), 0x1302, 0x1403,
                        0x1504, 0x1605, 0x1706, 0x1807, 0x1908, 0x1A09, 0};
    // Copied before the call, because gate_probe puts the results into r.
    const u16 in[9] = {r.ax, r.bx, r.cx, r.dx, r.bp, r.si, r.di, r.ds, r.es};
    Expect("gate: what the caller lost", gate_probe(&r), 0);
    static const char* const names[9] = {"AX", "BX", "CX", "DX", "BP",
                                         "SI", "DI", "DS", "ES"};
    const u16 out[9] = {r.ax, r.bx, r.cx, r.dx, r.bp, r.si, r.di, r.ds, r.es};
    for (int i = 0; i < 9; ++i) {
        Expect(names[i], bios_seen[i], in[i]);
        // AX has to come back as 2101h, BX as 2202h and so on up to ES as 2909h.
        Expect(names[i], out[i], static_cast<u16>(0x2101 + 0x0101 * i));
    }
    Expect("flags carry", r.flags & 1, carry);
    Expect("flags direction", r.flags & 0x400, 0x400);
}

// DOS function 25h takes the new vector in DS:DX, so DS is switched for the call and restored
// after it.
void Hook(u16 seg, u16 off) {
    asm volatile("pushw %%ds\n\tmovw %0, %%ds\n\tmovw $0x2513, %%ax\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "r"(seg), "d"(off)
                 : "ax", "memory");
}

}  // namespace

extern "C" [[noreturn]] void ZekStart() {
    Args();
    Addresses();
    u16 seg, off;
    // Function 35h returns the old vector in ES:BX; ES is then set equal to DS again for the
    // compiled code that follows.
    asm volatile("movw $0x3513, %%ax\n\tint $0x21\n\tmovw %%es, %0\n\tpushw %%ds\n\tpopw %%es"
                 : "=r"(seg), "=b"(off)
                 :
                 : "ax", "memory");
    Hook(platform::Address(reinterpret_cast<const void*>(fake_bios)).seg,
         static_cast<u16>(reinterpret_cast<u32>(fake_bios)));
    Gate(0x42, 1);
    Gate(0x41, 0);
    // DOS does not restore this vector when a program ends, so a later disk call would jump into
    // freed memory.
    Hook(seg, off);
    if (ok) Say("platform ok\r\n");
    platform::Stop(0);
}
