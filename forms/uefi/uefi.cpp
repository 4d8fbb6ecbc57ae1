// ZEK.EFI, the program for the UEFI Shell: its entry, its arguments and
// standard output from the Shell, and the program's end. Output is held in
// a buffer and sent as UCS-2 text, as the Shell's files take it; it goes out
// when the buffer is full, at least every tenth of a second while the
// program works, and whole however the program ends. At each tick of the
// firmware's timer the Shell's break event is looked at, so that a BIOS
// call costs no call of the firmware to find Ctrl-C.
#include "core/start.h"
#include "core/platform.h"
#include "forms/uefi/uefi.h"

namespace uefi {

namespace {

// What is held is what still has to reach the console after Ctrl-C: 1024
// characters take a serial line of 115200 baud less than a tenth of a second.
constexpr u32 kOutChars = 1024;
constexpr u32 kOutTicks = 10;  // output waits at most 0.1 s
// What the run ends with after Ctrl-C, as on DOS; every other end is 0.
constexpr efi::Status kBreakStatus = 31;

efi::Handle image;
efi::ShellParameters* shellArgs;  // none when not started by the Shell
efi::Event breakEvent;            // the Shell's, signalled by Ctrl-C
volatile bool broken;             // the ticker saw Ctrl-C
u32 sent;                         // the tick when the output last went

efi::Char16 out[kOutChars + 1];  // and the NUL that the Shell looks for
u32 filled;

// n characters of text, with the NUL after them; to the Shell's file, or
// without the Shell to the console.
void Send(efi::File* file, efi::TextOutput* console, efi::Char16* text, u32 n) {
    text[n] = 0;
    if (shellArgs) {
        efi::Uintn bytes = n * sizeof text[0];
        file->Write(file, &bytes, text);
    } else {
        console->OutputString(console, text);
    }
}

void Flush() {
    if (filled == 0) return;
    Send(shellArgs ? shellArgs->stdOut : nullptr, system->conOut, out, filled);
    filled = 0;
}

// One line of text on standard error, after standard output.
void Complain(const char* text) {
    efi::Char16 line[80];
    u32 n = 0;
    while (text[n] && n < sizeof line / sizeof line[0] - 1) {
        line[n] = static_cast<unsigned char>(text[n]);
        ++n;
    }
    Flush();
    Send(shellArgs ? shellArgs->stdErr : nullptr, system->stdErr, line, n);
}

[[noreturn]] void End(efi::Status status) {
    StopTicker();
    Flush();
    FlushDisks(Complain);
    boot->Exit(image, status, 0, nullptr);
    for (;;) {
    }
}

// At each tick: only marks what Poll then does.
void LookForBreak() {
    if (breakEvent && boot->CheckEvent(breakEvent) == efi::kSuccess) broken = true;
}

// Before each disk call: ends the run when the user has pressed Ctrl-C,
// and lets output that has waited long enough go out.
void Poll() {
    if (broken) End(kBreakStatus);
    u32 now = ticks;
    if (now - sent >= kOutTicks) {
        sent = now;
        Flush();
    }
}

}  // namespace

}  // namespace uefi

extern "C" efi::Status EfiMain(efi::Handle image, efi::SystemTable* system) {
    using namespace uefi;
    uefi::image = image;
    Begin(system, LookForBreak);
    shellArgs = static_cast<efi::ShellParameters*>(Find(image, efi::kShellParametersGuid));
    void* shell = nullptr;
    if (boot->LocateProtocol(&efi::kShellGuid, nullptr, &shell) == efi::kSuccess)
        breakEvent = static_cast<efi::Shell*>(shell)->executionBreak;
    ZekStart();
}

namespace platform {

void Out(const char* p, u16 n) {
    using namespace uefi;
    for (u16 i = 0; i < n; ++i) {
        if (filled == kOutChars) Flush();
        out[filled++] = static_cast<unsigned char>(p[i]);
    }
}

u16 ArgCount() {
    using uefi::shellArgs;
    if (!shellArgs || shellArgs->argc < 1) return 0;
    return shellArgs->argc - 1 > 0xFFFF ? 0xFFFF : static_cast<u16>(shellArgs->argc - 1);
}

// Characters beyond Latin-1 stand as "?", which no option or number holds.
bool ArgText(u16 n, Text t) {
    using uefi::shellArgs;
    const efi::Char16* a = shellArgs && n < shellArgs->argc ? shellArgs->argv[n] : u"";
    u16 k = 0;
    for (; a[k] != 0 && k < t.n; ++k) t.p[k] = a[k] > 0xFF ? '?' : static_cast<char>(a[k]);
    if (k < t.n) t.p[k] = '\0';
    return a[k] == 0;
}

[[noreturn]] void Stop(u8 status) { uefi::End(status); }

void DiskService(Regs& r) {
    uefi::Poll();
    uefi::Serve(r);
}

}  // namespace platform
