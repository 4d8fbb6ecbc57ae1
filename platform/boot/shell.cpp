#include "platform/boot/shell.h"

#include "platform/boot/term.h"
#include "platform/editor/editor.h"

namespace {

const char kPrompt[] = "ZEK> ";

ZEK_KEEP editor::Line line;
ZEK_KEEP u8 tail[1 + editor::kLine];  // a blank, then the arguments
ZEK_KEEP u16 length;
ZEK_KEEP bool running;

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

// The command tail of the line: a blank, then what follows the program's
// name. False when there is nothing to run, a line of blanks alone.
bool TakeLine() {
    if (editor::Blank(line)) return false;
    tail[0] = ' ';
    length = 1;
    for (u16 i = editor::Arguments(line); i < line.n; ++i) tail[length++] = line.text[i];
    return true;
}

// Reads a line after the prompt into the tail. False when there is nothing
// to run: Ctrl-C, a dropped line, or a line of blanks alone.
bool ReadLine() {
    line.n = 0;
    for (;;) {
        int k = term::Key();
        switch (editor::Edit(line, k)) {
            case editor::kIgnore: break;
            case editor::kShow: term::Put(static_cast<u8>(k)); break;
            case editor::kRubout: term::Rubout(); break;
            case editor::kRefuse: term::Put(editor::kBell); break;
            case editor::kEnter: NewLine(); return TakeLine();
            case editor::kCancel: Say("^C\r\n"); return false;
            case editor::kDrop:
                term::Put(editor::kBell);
                NewLine();
                return false;
        }
    }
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
    if (!running || !term::Interrupted()) return;
    Say("^C\r\n");
    running = false;
    zek_end_run();
}
