// What both forms of the UEFI layer take from the firmware: its tables, its
// protocols, and a ticker of its timer, so that a BIOS call needs no call of
// the firmware to know how much time has gone.
#include "forms/uefi/uefi.h"

namespace uefi {

efi::SystemTable* system;
efi::BootServices* boot;
volatile u32 ticks;

namespace {

constexpr efi::u64 kTick = 100000;  // 100 ns units: 10 ms
constexpr u32 kFirstTickTries = 10;      // of 10 ms each
// Looks at the count between two ticks, with no call: far more than a tick
// of 10 ms takes on any machine that ticks, a fraction of a second where
// none comes.
constexpr u32 kSpin = 50000000;

efi::Event ticker;
void (*atTick)();

// At the firmware's timer, between any two instructions of the program.
void Tick(efi::Event /*event*/, void* /*context*/) {
    ticks = ticks + 1;
    if (atTick != nullptr) atTick();
}

// Whether the timer ticks while the program runs, between its own
// instructions. Some firmware runs its timers only inside some of its own
// calls, and a wait for a tick without a call would never end there: with
// no ticker, each look at the keys or the clock is made at once.
bool TicksAlone() {
    for (u32 i = 0; i < kFirstTickTries && ticks == 0; ++i) boot->Stall(10000);
    u32 first = ticks;
    if (first == 0) return false;
    for (u32 n = 0; n < kSpin; ++n)
        if (ticks != first) return true;
    return false;
}

}  // namespace

void Begin(efi::SystemTable* table, void (*each)()) {
    system = table;
    boot = table->bootServices;
    atTick = each;
    if (boot->CreateEvent(efi::kEvtTimer | efi::kEvtNotifySignal, efi::kTplCallback,
                          reinterpret_cast<void*>(Tick), nullptr, &ticker) != efi::kSuccess) {
        ticker = nullptr;
    } else if (boot->SetTimer(ticker, efi::kTimerPeriodic, kTick) != efi::kSuccess ||
               !TicksAlone()) {
        boot->CloseEvent(ticker);
        ticker = nullptr;
    }
}

bool Ticking() { return ticker != nullptr; }

void StopTicker() {
    if (ticker != nullptr) boot->CloseEvent(ticker);
    ticker = nullptr;
}

void* Find(efi::Handle h, const efi::Guid& g) {
    void* p = nullptr;
    return boot->HandleProtocol(h, &g, &p) == efi::kSuccess ? p : nullptr;
}

}  // namespace uefi
