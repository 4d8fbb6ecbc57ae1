// The boot prompt's terminal on UEFI: the firmware's console, which is the
// screen and the keyboard, and under many firmwares the serial port too.
// The firmware turns most of a serial terminal's escape sequences into keys
// of its own; what it leaves of the rest goes through the editor's filter.
// The keys are taken at most once a tick while the ticker runs, and output
// is held until then (or until its buffer is full), so that neither a BIOS
// call nor a character costs a call of the firmware.
#include "platform/editor/editor.h"
#include "platform/prompt/term.h"
#include "platform/uefi/uefi.h"

namespace term {
namespace {

constexpr u32 kHeld = 256;
constexpr u16 kBurst = 64;  // keys taken in one go
constexpr u16 kScanDelete = 0x08, kScanEscape = 0x17, kScanPause = 0x48;
constexpr u8 kEscape = 0x1B, kDelete = 0x7F;

efi::Char16 out[kHeld + 1];  // and the NUL
u32 held;
editor::Ahead* ahead;  // the prompt's
editor::Escapes escapes;
u32 seen;  // the tick when the keys were last taken

void Send() {
    if (held == 0) return;
    out[held] = 0;
    uefi::system->conOut->OutputString(uefi::system->conOut, out);
    held = 0;
}

// The character a key gives the editor, or 0 for one it does not take:
// cursor and function keys. The firmware hands over a serial terminal's
// DEL (its Backspace on many) as the Delete key, which therefore rubs out.
// Pause holds the output as Ctrl-S does. Escape starts what may be the rest
// of a sequence that the firmware did not know.
u8 Character(const efi::InputKey& k) {
    if (k.unicodeChar != 0) return k.unicodeChar > 0xFF ? 0 : static_cast<u8>(k.unicodeChar);
    switch (k.scanCode) {
        case kScanDelete: return kDelete;
        case kScanPause: return editor::kPause;
        case kScanEscape: return kEscape;
        default: return 0;
    }
}


}  // namespace

// Moves the keys the console holds into the type-ahead, after the output
// held so far has gone.
void Receive() {
    if (uefi::Ticking() && uefi::ticks == seen) return;
    seen = uefi::ticks;
    Send();
    efi::TextInput* in = uefi::system->conIn;
    efi::InputKey k;
    for (u16 i = 0; i < kBurst && in->ReadKeyStroke(in, &k) == efi::kSuccess; ++i) {
        u8 c = Character(k);
        if (c != 0 && editor::Pass(escapes, c)) editor::Feed(*ahead, c);
    }
}

// A clean screen: the firmware may have left its logo in the middle of it,
// which text would scroll through.
void Init(editor::Ahead& keys) {
    ahead = &keys;
    efi::TextOutput* out = uefi::system->conOut;
    out->ClearScreen(out);
    out->EnableCursor(out, true);
}

void Put(u8 c) {
    out[held++] = c;
    if (held == kHeld) Send();
}

// The firmware's consoles take a backspace at the start of a row back to
// the end of the row above.
void Rubout() {
    Put('\b');
    Put(' ');
    Put('\b');
}

}  // namespace term
