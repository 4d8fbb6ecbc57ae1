// The boot prompt's terminal on UEFI: the firmware's console, which is the
// screen and the keyboard, and under many firmwares the serial port too.
// The firmware turns most of a serial terminal's escape sequences into keys
// of its own; what it leaves of the rest goes through the editor's filter.
// It turns ESC in text into "?", so the moves that a terminal needs to rub
// out across a row go to its serial port past the firmware's terminal.
// The keys are taken at most once a tick while the ticker runs, and output
// is held until then (or until its buffer is full), so that neither a BIOS
// call nor a character costs a call of the firmware.
#include "prompt/editor.h"
#include "prompt/terminal.h"
#include "prompt/term.h"
#include "forms/uefi/consoles.h"
#include "forms/uefi/uefi.h"

namespace term {
namespace {

constexpr u32 kHeld = 256;
constexpr u16 kBurst = 64;  // keys taken in one go
constexpr u16 kScanDelete = 0x08, kScanEscape = 0x17, kScanPause = 0x48;
constexpr u8 kEscape = 0x1B, kDelete = 0x7F;
constexpr u16 kInputs = 8, kOutputs = 4;
constexpr u32 kLookAgain = 100;  // ticks: a keyboard plugged in counts within a second
constexpr u32 kAnswer = 50, kTick = 10000;  // polls a terminal has to answer, 10 ms apart

efi::Char16 out[kHeld + 1];  // and the NUL
u32 held;
u8 recent[kHeld];  // the last characters written, a ring
u32 next, kept;    // where the next one goes; how many it holds
editor::Ahead* ahead;  // the prompt's
editor::Escapes escapes;
editor::Cursor column;  // of a serial terminal, after what was written
u32 seen;  // the tick when the keys were last taken

// The firmware's console devices, looked for afresh now and then, as a USB
// keyboard may come or go. None found: the firmware does not mark them, and
// its console, which merges them, is used as one terminal.
u32 looked;  // the tick when they were last looked for

// The input devices, each a keyboard or a terminal on a serial port.
struct Input {
    efi::Handle handle;
    bool terminal;
};
Input inputs[kInputs];
u16 found;

// The output devices, the screen and a terminal, each written by itself: the
// firmware drops what a terminal does not take (one that stopped reading),
// and such a device gets a fresh line with the last lines again once it
// takes text, so that it is never left without the prompt.
struct Output {
    efi::Handle handle;
    efi::Handle port;  // a terminal's serial port; nullptr for a screen
    bool behind;       // it missed output
};
Output outputs[kOutputs];
u16 shown;
u16 behind;  // how many did
efi::Char16 again[2 + kHeld + 1];

// A status that is no error: a warning (an unknown glyph) is output too.
bool Wrote(efi::TextOutput* o, const efi::Char16* text) {
    return (o->OutputString(o, text) & efi::kErrorBit) == 0;
}

efi::TextOutput* TextOf(const Output& d) {
    return static_cast<efi::TextOutput*>(uefi::Find(d.handle, efi::kTextOutputGuid));
}

// A device that did not take what it was written has missed it.
void Missed(Output& d, bool wrote) {
    if (wrote) return;
    d.behind = true;
    ++behind;
}

void Keep(u8 c) {
    recent[next] = c;
    next = (next + 1) % kHeld;
    if (kept < kHeld) ++kept;
}

// CR LF, then the last characters written from the first line start among
// them (from the first of all while the ring has not yet been filled), into
// again.
void Again() {
    u32 from = 0;
    u32 k = 0;
    if (kept == kHeld) {
        while (from < kept && recent[(next + from) % kHeld] != '\n') ++from;
        from = from < kept ? from + 1 : 0;
    }
    again[k++] = '\r';
    again[k++] = '\n';
    for (u32 i = from; i < kept; ++i) again[k++] = recent[(next + kHeld - kept + i) % kHeld];
    again[k] = 0;
}

void Send() {
    if (held == 0 && behind == 0) return;
    out[held] = 0;
    if (shown == 0) uefi::system->conOut->OutputString(uefi::system->conOut, out);
    if (behind > 0) Again();
    for (u16 i = 0; i < shown; ++i) {
        efi::TextOutput* o = TextOf(outputs[i]);
        if (o == nullptr) continue;
        bool& b = outputs[i].behind;
        if (b && Wrote(o, again)) {
            b = false;
            --behind;
        } else if (!b && held > 0) {
            Missed(outputs[i], Wrote(o, out));
        }
    }
    held = 0;
}

// A terminal's serial port, or nullptr for a screen.
efi::SerialIo* SerialOf(const Output& d) {
    return static_cast<efi::SerialIo*>(d.port != nullptr ? uefi::Find(d.port, efi::kSerialIoGuid) : nullptr);
}

// Bytes to the serial port of each terminal that has kept up, past the
// firmware's console, which would turn ESC and BEL into "?". Whether there
// was one.
bool ToPorts(const char* bytes, efi::u64 length) {
    bool any = false;
    for (u16 i = 0; i < shown; ++i) {
        Output& d = outputs[i];
        efi::SerialIo* port = SerialOf(d);
        if (port == nullptr || d.behind || TextOf(d) == nullptr) continue;
        efi::Uintn n = length;
        Missed(d, port->Write(port, &n, bytes) == efi::kSuccess);
        any = true;
    }
    return any;
}

// A rubout of the character in a row's last column, after what was held:
// the screens take backspace, blank, backspace (back up a row at a row's
// start), a serial terminal gets the moves on its port.
void Across(const char* moves) {
    static const efi::Char16 kBack[] = u"\b \b";
    Send();
    for (u32 i = 0; kBack[i] != 0; ++i) Keep(static_cast<u8>(kBack[i]));
    if (shown == 0) uefi::system->conOut->OutputString(uefi::system->conOut, kBack);
    efi::Uintn length = 0;
    while (moves[length] != '\0') ++length;
    ToPorts(moves, length);
    for (u16 i = 0; i < shown; ++i) {
        Output& d = outputs[i];
        efi::TextOutput* o = TextOf(d);
        if (o == nullptr || d.behind || SerialOf(d) != nullptr) continue;
        Missed(d, Wrote(o, kBack));
    }
}

// The character a key gives the editor, or 0 for one it does not take:
// cursor and function keys. The firmware hands over a serial terminal's
// DEL (its Backspace on many) as the Delete key, which therefore rubs out.
// Pause holds the output as Ctrl-S does. Escape from a terminal starts what
// may be the rest of a sequence that the firmware did not know; a
// keyboard's Escape key is no more than a key, which is dropped.
u8 Character(const efi::InputKey& k, bool terminal) {
    if (k.unicodeChar != 0) return k.unicodeChar > 0xFF ? 0 : static_cast<u8>(k.unicodeChar);
    switch (k.scanCode) {
        case kScanDelete: return kDelete;
        case kScanPause: return editor::kPause;
        case kScanEscape: return terminal ? kEscape : 0;
        default: return 0;
    }
}

// A device found again keeps whether it missed output.
void LookForDevices() {
    looked = uefi::ticks;
    efi::Handle handles[kInputs] = {};
    found = uefi::ConsoleDevices(efi::kConsoleInDeviceGuid, efi::kTextInputGuid, handles, kInputs);
    for (u16 i = 0; i < found; ++i) {
        inputs[i] = {handles[i], uefi::OnSerialPort(handles[i])};
    }
    Output before[kOutputs];
    u16 had = shown;
    for (u16 i = 0; i < had; ++i) before[i] = outputs[i];
    shown = uefi::ConsoleDevices(efi::kConsoleOutDeviceGuid, efi::kTextOutputGuid, handles, kOutputs);
    behind = 0;
    for (u16 i = 0; i < shown; ++i) {
        outputs[i] = {handles[i], uefi::PortOf(handles[i]), false};
        for (u16 j = 0; j < had; ++j)
            if (before[j].handle == handles[i]) outputs[i].behind = before[j].behind;
        if (outputs[i].behind) ++behind;
    }
}

void TakeKeys(efi::TextInput* in, bool terminal) {
    efi::InputKey k;
    for (u16 i = 0; i < kBurst && in->ReadKeyStroke(in, &k) == efi::kSuccess; ++i) {
        u8 c = Character(k, terminal);
        if (c == 0 || (terminal && !editor::Pass(escapes, c))) continue;
        editor::Feed(*ahead, c, terminal ? editor::kSerial : editor::kKeyboard);
    }
}

// A keyboard that tells its shift keys: Alt with a key types nothing, as on
// the BIOS. Here the firmware leaves Ctrl with a letter as the letter, which
// is made the control character that its plain keys give.
void TakeKeyboard(efi::TextInputEx* in) {
    efi::KeyData k;
    for (u16 i = 0; i < kBurst && in->ReadKeyStrokeEx(in, &k) == efi::kSuccess; ++i) {
        u32 shift = (k.shiftState & efi::kShiftStateValid) != 0 ? k.shiftState : 0;
        u8 c = Character(k.key, false);
        if ((shift & efi::kControlPressed) != 0 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
            c = static_cast<u8>(c & 0x1F);
        if (c != 0 && (shift & efi::kAltPressed) == 0) editor::Feed(*ahead, c, editor::kKeyboard);
    }
}

// Asks the terminals where the cursor stands at the far right of a row,
// which tells the width, and takes the answer that comes in time; then
// back to the row's start. Keys typed meanwhile are taken as keys, and the
// answer, as every escape sequence, is not.
void LearnWidth() {
    escapes.told = 0;
    if (!ToPorts(editor::kAskWidth, sizeof editor::kAskWidth - 1)) return;
    for (u32 i = 0; i < kAnswer && escapes.told == 0; ++i) {
        uefi::boot->Stall(kTick);
        Receive();
    }
    editor::Told(column, escapes.told);
    ToPorts("\r", 1);
}

void Hold(u8 c) {
    Keep(c);
    out[held++] = c;
    if (held == kHeld) Send();
}

}  // namespace

// Moves the keys the console holds into the type-ahead, after the output
// held so far has gone. Each device is read by itself, so that only a
// terminal's keys go through the filter of escape sequences. A device gone
// since it was found no longer has its input on its handle.
void Receive() {
    if (uefi::Ticking() && uefi::ticks == seen) return;
    seen = uefi::ticks;
    Send();
    if (uefi::ticks - looked >= kLookAgain) LookForDevices();
    if (found == 0) TakeKeys(uefi::system->conIn, true);
    for (u16 i = 0; i < found; ++i) {
        efi::Handle h = inputs[i].handle;
        auto* ex = static_cast<efi::TextInputEx*>(uefi::Find(h, efi::kTextInputExGuid));
        auto* in = static_cast<efi::TextInput*>(uefi::Find(h, efi::kTextInputGuid));
        if (ex != nullptr && !inputs[i].terminal) {
            TakeKeyboard(ex);
        } else if (in != nullptr) {
            TakeKeys(in, inputs[i].terminal);
        }
    }
}

// A clean screen: the firmware may have left its logo in the middle of it,
// which text would scroll through; then a serial terminal's width.
void Init(editor::Ahead& keys) {
    ahead = &keys;
    LookForDevices();
    efi::TextOutput* out = uefi::system->conOut;
    out->ClearScreen(out);
    out->EnableCursor(out, true);
    LearnWidth();
}

// The firmware's console has no bell: BEL takes a cell there (a "?" on a
// serial terminal), and the rubouts after it would take the line's own
// characters off the screen. A serial terminal gets it on its port, after
// what was held; the screen stays silent.
void Put(u8 c) {
    if (c == editor::kBell) {
        Send();
        ToPorts("\a", 1);
        return;
    }
    editor::Advance(column, c);
    Hold(c);
}

// The firmware's screens take a backspace at the start of a row back to
// the end of the row above; a serial terminal needs moves of its own.
void Rubout() {
    const char* moves = editor::Rubout(column);
    if (moves[0] != '\b') {
        Across(moves);
        return;
    }
    for (; *moves != '\0'; ++moves) Hold(static_cast<u8>(*moves));
}

}  // namespace term
