// What the two halves of the UEFI layer share: the firmware's services, and
// the disks that the BIOS calls of the core are served from (disks.cpp).
#pragma once
#include "platform/uefi/efi.h"

namespace uefi {

extern efi::BootServices* boot;

// Before each BIOS call: ends the run when the user has pressed Ctrl-C,
// and lets output that has waited long enough go to standard output.
void Poll();

// Has every unit written to write what it holds in its cache to its
// medium; names on standard error each one that refuses.
void FlushDisks();

// One line of text (CR LF included) on standard error, after standard output.
void Complain(const char* text);

}  // namespace uefi
