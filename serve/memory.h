// Real-mode addresses on a flat machine: each pointer handed out by Address
// gets a segment of its own (offset 0), which Resolve maps back. Serves the
// disk services that ZEK serves itself (the Linux build, both UEFI programs)
// and the scripted BIOS of the unit tests.
#pragma once
#include "core/platform.h"

namespace memory {

// The byte at p:seg:off, or nullptr for an address never handed out.
unsigned char* Resolve(platform::FarPtr a);

}  // namespace memory
