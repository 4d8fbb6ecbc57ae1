// What the two halves of the UEFI layer share: the firmware's services, and
// the disks that the BIOS calls of the core are served from (disks.cpp).
#pragma once
#include "platform/uefi/efi.h"

namespace uefi {

extern efi::BootServices* boot;

// Before each BIOS call: ends the run when the user has pressed Ctrl-C,
// and lets output that has waited long enough go to standard output.
void Poll();

// Has every unit write what it holds in its cache to its medium.
void FlushDisks();

}  // namespace uefi
