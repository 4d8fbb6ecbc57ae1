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
constexpr u8 kMessaging = 3, kUart = 14, kEndType = 0x7F;
constexpr u16 kInputs = 8;
constexpr u32 kLookAgain = 100;  // ticks: a keyboard plugged in counts within a second

efi::Char16 out[kHeld + 1];  // and the NUL
u32 held;
editor::Ahead* ahead;  // the prompt's
editor::Escapes escapes;
u32 seen;  // the tick when the keys were last taken

// The firmware's console input devices, each a keyboard or a terminal on a
// serial port, looked for afresh now and then: a USB keyboard may come or go.
// None found: the firmware does not mark them, and its console, which merges
// them, is read as a terminal.
struct Input {
    efi::Handle handle;
    bool terminal;
};
Input inputs[kInputs];
u16 found;
u32 looked;  // the tick when they were last looked for

void Send() {
    if (held == 0) return;
    out[held] = 0;
    uefi::system->conOut->OutputString(uefi::system->conOut, out);
    held = 0;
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

// A terminal's path goes through a UART; a keyboard's does not.
bool OnSerialPort(const efi::DevicePath* p) {
    const u8* node = reinterpret_cast<const u8*>(p);
    for (;;) {
        u16 length = static_cast<u16>(node[2] | node[3] << 8);
        if (node[0] == kEndType || length < 4) return false;
        if (node[0] == kMessaging && node[1] == kUart) return true;
        node += length;
    }
}

void LookForInputs() {
    looked = uefi::ticks;
    found = 0;
    efi::Handle* handles = nullptr;
    efi::u64 n = 0;
    if (uefi::boot->LocateHandleBuffer(efi::kByProtocol, &efi::kConsoleInDeviceGuid, nullptr,
                                       &n, &handles) != efi::kSuccess)
        return;
    for (efi::u64 i = 0; i < n && found < kInputs; ++i) {
        auto* path = static_cast<const efi::DevicePath*>(uefi::Find(handles[i], efi::kDevicePathGuid));
        if (uefi::Find(handles[i], efi::kTextInputGuid))
            inputs[found++] = {handles[i], path && OnSerialPort(path)};
    }
    uefi::boot->FreePool(handles);
}

void TakeKeys(efi::TextInput* in, bool terminal) {
    efi::InputKey k;
    for (u16 i = 0; i < kBurst && in->ReadKeyStroke(in, &k) == efi::kSuccess; ++i) {
        u8 c = Character(k, terminal);
        if (c != 0 && (!terminal || editor::Pass(escapes, c))) editor::Feed(*ahead, c);
    }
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
    if (uefi::ticks - looked >= kLookAgain) LookForInputs();
    if (found == 0) TakeKeys(uefi::system->conIn, true);
    for (u16 i = 0; i < found; ++i) {
        auto* in = static_cast<efi::TextInput*>(uefi::Find(inputs[i].handle, efi::kTextInputGuid));
        if (in) TakeKeys(in, inputs[i].terminal);
    }
}

// A clean screen: the firmware may have left its logo in the middle of it,
// which text would scroll through.
void Init(editor::Ahead& keys) {
    ahead = &keys;
    LookForInputs();
    efi::TextOutput* out = uefi::system->conOut;
    out->ClearScreen(out);
    out->EnableCursor(out, true);
}

// The firmware's console has no bell: BEL takes a cell there (a "?" on a
// serial terminal), and the rubouts after it would take the line's own
// characters off the screen. The beep is silent.
void Put(u8 c) {
    if (c == editor::kBell) return;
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
