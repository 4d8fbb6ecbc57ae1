#include "serve/memory.h"

namespace {

// A BIOS call names at most two addresses (a packet and its buffer), so a
// short ring of recent ones is enough; segment 0 is never used.
constexpr u16 kSlots = 16;
const void* slots[kSlots];
u16 next;

}  // namespace

namespace platform {

FarPtr Address(const void* p) {
    u16 slot = next;
    next = static_cast<u16>((next + 1) % kSlots);
    slots[slot] = p;
    return {static_cast<u16>(slot + 1), 0};
}

}  // namespace platform

namespace memory {

unsigned char* Resolve(platform::FarPtr a) {
    if (a.seg == 0 || a.seg > kSlots || slots[a.seg - 1] == nullptr) return nullptr;
    auto* base = static_cast<unsigned char*>(const_cast<void*>(slots[a.seg - 1]));
    return base + a.off;
}

}  // namespace memory
