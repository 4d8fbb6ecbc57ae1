// The UEFI side of the machine: the program's entry, its arguments and
// standard output from the Shell, and the program's end. Output is held in
// a buffer and sent as UCS-2 text, as the Shell's files take it; it goes out
// when the buffer is full, at least every tenth of a second while the
// program works, and whole however the program ends. A ticker of the
// firmware's timer looks for Ctrl-C and counts the time, so that a BIOS
// call costs no call of the firmware for either.
#include "platform/platform.h"
#include "platform/uefi/uefi.h"

extern "C" [[noreturn]] void ZekStart();

namespace uefi {

efi::BootServices* boot;

namespace {

constexpr u32 kOutChars = 4096;
constexpr efi::u64 kTick = 100000;  // 100 ns units: 10 ms
constexpr u32 kOutTicks = 10;       // output waits at most 0.1 s
// What the run ends with after Ctrl-C, as on DOS; every other end is 0.
constexpr efi::Status kBreakStatus = 31;

efi::Handle image;
efi::SystemTable* system;
efi::ShellParameters* shellArgs;  // none when not started by the Shell
efi::Event breakEvent;            // the Shell's, signalled by Ctrl-C
efi::Event ticker;
volatile bool broken;   // the ticker saw Ctrl-C
volatile u32 ticks;     // since the output last went

efi::Char16 out[kOutChars + 1];  // and the NUL that the Shell looks for
u32 filled;

// n characters of text, with the NUL after them; to the Shell's file, or
// without the Shell to the console.
void Send(efi::File* file, efi::TextOutput* console, efi::Char16* text, u32 n) {
    text[n] = 0;
    if (shellArgs) {
        efi::u64 bytes = n * sizeof text[0];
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

[[noreturn]] void End(efi::Status status) {
    if (ticker) boot->CloseEvent(ticker);
    ticker = nullptr;
    Flush();
    FlushDisks();
    boot->Exit(image, status, 0, nullptr);
    for (;;) {
    }
}

// At the firmware's timer, between any two instructions of the program:
// only marks what Poll then does.
void Tick(efi::Event, void*) {
    ticks = ticks + 1;
    if (breakEvent && boot->CheckEvent(breakEvent) == efi::kSuccess) broken = true;
}

void* Find(efi::Handle h, const efi::Guid& g) {
    void* p = nullptr;
    return boot->HandleProtocol(h, &g, &p) == efi::kSuccess ? p : nullptr;
}

}  // namespace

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

void Poll() {
    if (broken) End(kBreakStatus);
    if (ticks >= kOutTicks) {
        ticks = 0;
        Flush();
    }
}

}  // namespace uefi

extern "C" efi::Status EfiMain(efi::Handle image, efi::SystemTable* system) {
    using namespace uefi;
    uefi::image = image;
    uefi::system = system;
    boot = system->bootServices;
    shellArgs = static_cast<efi::ShellParameters*>(Find(image, efi::kShellParametersGuid));
    void* shell = nullptr;
    if (boot->LocateProtocol(&efi::kShellGuid, nullptr, &shell) == efi::kSuccess)
        breakEvent = static_cast<efi::Shell*>(shell)->executionBreak;
    if (boot->CreateEvent(efi::kEvtTimer | efi::kEvtNotifySignal, efi::kTplCallback,
                          reinterpret_cast<void*>(Tick), nullptr, &ticker) != efi::kSuccess)
        ticker = nullptr;
    else if (boot->SetTimer(ticker, efi::kTimerPeriodic, kTick) != efi::kSuccess) {
        boot->CloseEvent(ticker);
        ticker = nullptr;
    }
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

}  // namespace platform
