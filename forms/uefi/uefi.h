// What the parts of the UEFI layer share: the firmware's services, a ticker
// of its timer (firmware.cpp), and the disks that the BIOS calls of the
// core are served from (disks.cpp).
//
// Where a run ends: each form, the Shell's program (uefi.cpp) and the boot
// prompt (boot.cpp), notices Ctrl-C itself, in its DiskService before it
// hands the call to Serve (the prompt at the core's output too), and it
// alone ends the run, having the disks flushed on the way out. The disk
// module calls nothing of the forms: what a flush reports goes to the
// form's own say.
#pragma once
#include "core/platform.h"
#include "forms/uefi/efi.h"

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
    efi::Uintn n = 0;
    efi::LocateSearch by = protocol ? efi::kByProtocol : efi::kAllHandles;
    if (boot->LocateHandleBuffer(by, protocol, nullptr, &n, &handles) != efi::kSuccess) return;
    for (efi::Uintn i = 0; i < n && each(handles[i]); ++i) {
    }
    boot->FreePool(handles);
}

// While one lives, the firmware's events of TPL_CALLBACK wait. Its USB
// driver takes a disk that has gone away from its handle in such an event,
// and frees the disk's Block I/O, media and device path, between any two
// instructions of the program otherwise: what the firmware says of a disk
// is looked at, and its Block I/O called, in a Still. Nothing in one may end
// the run, which would leave the level raised.
struct Still {
    efi::Uintn old;
    Still() : old(boot->RaiseTpl(efi::kTplCallback)) {}
    ~Still() { boot->RestoreTpl(old); }
    Still(const Still&) = delete;
    Still& operator=(const Still&) = delete;
};

// The BIOS disk call in the registers, on the units.
void Serve(platform::Regs& r);

// Has every unit written to write what it holds in its cache to its
// medium; names each one that refuses in a line (CR LF included) to say.
void FlushDisks(void (*say)(const char* line));

// The units found, each a whole disk's handle, looked for at the first call.
int Drives();
efi::Handle DriveHandle(int index);

// Forgets the units and what was read ahead of them: a new run finds the
// disks as they are now (a USB disk may have gone or come) and reads its
// blocks afresh.
void Afresh();

}  // namespace uefi
