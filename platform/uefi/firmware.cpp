// What both forms of the UEFI layer take from the firmware: its tables, its
// protocols, and a ticker of its timer, so that a BIOS call needs no call of
// the firmware to know how much time has gone.
#include "platform/uefi/uefi.h"

namespace uefi {

efi::SystemTable* system;
efi::BootServices* boot;
volatile u32 ticks;

namespace {

constexpr efi::u64 kTick = 100000;  // 100 ns units: 10 ms

efi::Event ticker;
void (*atTick)();

// At the firmware's timer, between any two instructions of the program.
void Tick(efi::Event /*event*/, void* /*context*/) {
    ticks = ticks + 1;
    if (atTick != nullptr) atTick();
}

}  // namespace

void Begin(efi::SystemTable* table, void (*each)()) {
    system = table;
    boot = table->bootServices;
    atTick = each;
    if (boot->CreateEvent(efi::kEvtTimer | efi::kEvtNotifySignal, efi::kTplCallback,
                          reinterpret_cast<void*>(Tick), nullptr, &ticker) != efi::kSuccess) {
        ticker = nullptr;
    } else if (boot->SetTimer(ticker, efi::kTimerPeriodic, kTick) != efi::kSuccess) {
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
