// What the parts of the UEFI layer share: the firmware's services, a ticker
// of its timer (firmware.cpp), and the disks that the BIOS calls of the
// core are served from (disks.cpp). Each form, the Shell's program
// (uefi.cpp) and the boot prompt (boot.cpp), gives Poll and Complain.
#pragma once
#include "platform/uefi/efi.h"

namespace uefi {

extern efi::SystemTable* system;
extern efi::BootServices* boot;

// Ticks of 10 ms since Begin, while the firmware gives a timer (Ticking).
extern volatile u32 ticks;

// Takes the firmware's tables and starts the ticker, which calls each (if
// given) at every tick.
void Begin(efi::SystemTable* table, void (*each)());
bool Ticking();
void StopTicker();

// The protocol g of handle h, or nullptr.
void* Find(efi::Handle h, const efi::Guid& g);

// Calls each(handle) for the handles that carry protocol (with nullptr,
// for every handle), in the firmware's order, until it gives false.
template <class Each>
void ForHandles(const efi::Guid* protocol, Each each) {
    efi::Handle* handles = nullptr;
    efi::u64 n = 0;
    efi::LocateSearch by = protocol ? efi::kByProtocol : efi::kAllHandles;
    if (boot->LocateHandleBuffer(by, protocol, nullptr, &n, &handles) != efi::kSuccess) return;
    for (efi::u64 i = 0; i < n && each(handles[i]); ++i) {
    }
    boot->FreePool(handles);
}

// Before each BIOS call: ends the run when the user has pressed Ctrl-C,
// and lets output that has waited long enough go out.
void Poll();

// Has every unit written to write what it holds in its cache to its
// medium; names on standard error each one that refuses.
void FlushDisks();

// The units found, each a whole disk's handle, looked for at the first call.
int Drives();
efi::Handle DriveHandle(int index);

// Forgets the units and what was read ahead of them: a new run finds the
// disks as they are now (a USB disk may have gone or come) and reads its
// blocks afresh.
void Afresh();

// One line of text (CR LF included) on standard error, after standard output.
void Complain(const char* text);

}  // namespace uefi
