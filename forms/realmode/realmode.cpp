// What ZEK.COM and the boot image share: both run in real mode with code,
// data and stack in one segment.
#include "core/platform.h"

namespace platform {

// The segment is the one DS holds, so a pointer is its offset.
FarPtr Address(const void* p) {
    u16 ds;
    asm("movw %%ds, %0" : "=r"(ds));
    return {ds, static_cast<u16>(reinterpret_cast<u32>(p))};
}

// The BIOS reads the sectors it is asked for and no others.
void DiskRange(u8 /*unit*/, u32 /*first*/, u32 /*count*/) {}

}  // namespace platform
