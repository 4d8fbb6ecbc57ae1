#include "platform/boot/shell.h"

#include "platform/boot/term.h"

namespace {

const u16 kLine = 126;  // with the blank in front, DOS's longest tail
const char kPrompt[] = "ZEK> ";
const u8 kBackspace = 0x08, kDelete = 0x7F, kBell = 0x07;

ZEK_KEEP u8 tail[1 + kLine];
ZEK_KEEP u16 length;
ZEK_KEEP bool running;
ZEK_KEEP bool after_cr;  // a line feed right after the CR that ended a line is no line

void Say(const char* z) {
    while (*z != '\0') term::Put(static_cast<u8>(*z++));
}

void NewLine() { Say("\r\n"); }

// Computed, not looked up: a table of digits would read as a text.
char HexDigit(u8 v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); }

void Hex2(u8 v) {
    term::Put(static_cast<u8>(HexDigit(static_cast<u8>(v >> 4))));
    term::Put(static_cast<u8>(HexDigit(static_cast<u8>(v & 15))));
}

void Digit(u8 v) { term::Put(static_cast<u8>('0' + v)); }

// What this is, where it came from, and what to type; short lines, for a
// screen of 80 columns.
void StartText() {
    u8 unit = zek_boot_unit;
    Say("ZEK boot disk: ZEK on the BIOS, without DOS.\r\n");
    if (unit >= 0x80 && unit <= 0x87) {
        u8 drive = static_cast<u8>(unit - 0x7F);
        Say("Started from hard disk unit ");
        Hex2(unit);
        Say("h: that is drive ");
        Digit(drive);
        Say(" for ZEK.\r\nWriting to drive ");
        Digit(drive);
        Say(" overwrites this boot disk.\r\n");
    } else {
        Say(unit < 0x80 ? "Started from floppy unit " : "Started from unit ");
        Hex2(unit);
        Say("h.\r\n");
    }
    Say("Type what follows ZEK on DOS: 0 lists the drives, -h shows the help.\r\n");
}

// Reads a line after the prompt into the tail. False when there is nothing
// to run: Ctrl-C, or a line of blanks alone.
bool ReadLine() {
    u16 n = 0;
    for (;;) {
        int k = term::Key();
        if (k == term::kNone) continue;
        bool lf_after_cr = k == '\n' && after_cr;
        after_cr = k == '\r';
        if (lf_after_cr) continue;
        if (k == term::kBreak) {
            Say("^C\r\n");
            return false;
        }
        if (k == '\r' || k == '\n') break;
        if (k == kBackspace || k == kDelete) {
            if (n > 0) {
                --n;
                Say("\b \b");
            }
        } else if (k >= ' ' && k < kDelete) {
            if (n < kLine) {
                tail[1 + n++] = static_cast<u8>(k);
                term::Put(static_cast<u8>(k));
            } else {
                term::Put(kBell);
            }
        }
    }
    NewLine();
    tail[0] = ' ';
    length = static_cast<u16>(1 + n);
    for (u16 i = 1; i < length; ++i) {
        if (tail[i] != ' ') return true;
    }
    return false;
}

}  // namespace

namespace shell {

CBytes Tail() { return {tail, length}; }

}  // namespace shell

extern "C" [[noreturn]] void ZekBoot() {
    term::Init();
    StartText();
    for (;;) {
        if (!term::AtLineStart()) NewLine();
        Say(kPrompt);
        if (!ReadLine()) continue;
        running = true;
        zek_run();
        running = false;
    }
}

extern "C" void zek_check_break() {
    if (!running || !term::Poll()) return;
    term::Flush();
    Say("^C\r\n");
    running = false;
    zek_end_run();
}
