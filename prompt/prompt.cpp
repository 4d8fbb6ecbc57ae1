// The boot prompt of both boot forms (prompt.h): the start text, the line
// typed, and one run of the core for it.
#include "prompt/prompt.h"

#include "core/lc.h"
#include "prompt/editor.h"
#include "core/platform.h"
#include "prompt/term.h"
#include "base/tail.h"

namespace {

const char kPrompt[] = "ZEK> ";

ZEK_KEEP editor::Ahead ahead;  // keys typed and not yet taken
ZEK_KEEP editor::Line line;
ZEK_KEEP u8 tail[1 + editor::kLine];  // a blank, then the arguments
ZEK_KEEP u16 length;
ZEK_KEEP bool running;
ZEK_KEEP bool written;  // anything yet
ZEK_KEEP u8 last;       // the byte written last

// Nothing written yet, or the last byte was a line feed.
bool AtLineStart() { return !written || last == '\n'; }

void NewLine() { prompt::Say("\r\n"); }

// What this is, where it came from, and what to type; short lines, for a
// screen of 80 columns.
void StartText() {
    prompt::Say("ZEK boot disk: ZEK on ");
    prompt::Say(prompt::kFirmware);
    prompt::Say(", without DOS.\r\n");
    prompt::Where();
    prompt::Say("Type what follows ZEK on DOS: 0 lists the drives, -h shows the help.\r\n");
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

// The next key for the prompt, type-ahead first: a character, the editor's
// kBreak or kLost, or kNone when no key waits. A key held for the other
// source's open line rings a bell, so that its side sees why nothing shows.
int Key() {
    term::Receive();
    for (; ahead.bells > 0; --ahead.bells) prompt::Put(editor::kBell);
    return editor::Take(ahead);
}

// During a run: true when a Ctrl-C has come, which drops the keys typed
// before it. While the output is paused (Ctrl-S), waits here for a key.
bool Interrupted() {
    for (;;) {
        term::Receive();
        switch (editor::Check(ahead)) {
            case editor::kGo: return false;
            case editor::kStop: return true;
            case editor::kHeld: break;
        }
    }
}

// The keys of one line, as the prompt edits them; what ReadLine gives.
bool Edited() {
    for (;;) {
        int k = Key();
        switch (editor::Edit(line, k)) {
            case editor::kIgnore: break;
            case editor::kShow: prompt::Put(static_cast<u8>(k)); break;
            case editor::kRubout: term::Rubout(); break;
            case editor::kRefuse: prompt::Put(editor::kBell); break;
            case editor::kEnter: NewLine(); return TakeLine();
            case editor::kCancel: prompt::Say("^C\r\n"); return false;
            case editor::kDrop:
                prompt::Put(editor::kBell);
                NewLine();
                return false;
        }
    }
}

// Reads a line after the prompt into the tail. False when there is nothing
// to run: Ctrl-C, a dropped line, or a line of blanks alone.
bool ReadLine() {
    line.n = 0;
    ahead.reading = true;
    ahead.bells = 0;
    bool run = Edited();
    ahead.reading = false;
    return run;
}

CBytes Tail() { return {tail, length}; }

}  // namespace

namespace prompt {

void Put(u8 c) {
    term::Put(c);
    last = c;
    written = true;
}

void Say(const char* z) {
    while (*z != '\0') prompt::Put(static_cast<u8>(*z++));
}

void Say(const Piece& p) {
    for (u16 i = 0; i < p.n; ++i) prompt::Put(static_cast<u8>(p.text[i]));
}

void Hex2(u8 v) {
    prompt::Put(static_cast<u8>(lc::DigitChar(static_cast<u8>(v >> 4))));
    prompt::Put(static_cast<u8>(lc::DigitChar(static_cast<u8>(v & 15))));
}

void Digit(u8 v) { prompt::Put(static_cast<u8>('0' + v)); }

}  // namespace prompt

extern "C" [[noreturn]] void ZekBoot() {
    term::Init(ahead);
    StartText();
    for (;;) {
        if (!AtLineStart()) NewLine();
        prompt::Say(kPrompt);
        if (!ReadLine()) continue;
        running = true;
        zek_run();
        running = false;
    }
}

extern "C" void zek_check_break() {
    if (!running || !Interrupted()) return;
    prompt::Say("^C\r\n");
    running = false;
    zek_end_run();
}

// What the core asks of the machine during a run: output to the terminal,
// the arguments of the line typed, and the run's end.
namespace platform {

void Out(const char* p, u16 n) {
    zek_check_break();
    for (u16 i = 0; i < n; ++i) prompt::Put(static_cast<u8>(p[i]));
}

u16 ArgCount() { return CountArgs(Tail()); }

// There is no program file: argument 0 is empty.
bool ArgText(u16 n, Text t) {
    u16 len = 0;
    bool cut = false;
    if (n != 0) SplitTail(Tail(), n, t, len, cut);
    if (len < t.n) t[len] = 0;
    return !cut;
}

// The run ends, whatever the status: the prompt comes back.
[[noreturn]] void Stop(u8 /*status*/) { zek_end_run(); }

}  // namespace platform
