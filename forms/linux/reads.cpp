// Reads on Linux: every trip of the read-ahead window to an image or a
// device is one pread, in the unit's sector size; and the buffers that
// reads and O_DIRECT writes go through.
#include <unistd.h>

#include <cstdlib>

#include "forms/linux/unit.h"

namespace hostbios {

uint32_t Trip(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    Unit& u = *static_cast<Unit*>(self);
    // A trip may be slow: what was printed goes first. Between trips the
    // window serves sectors from memory, so this is all the waiting that
    // reads let output do.
    FlushOut();
    off_t at = static_cast<off_t>(lba * u.sectorSize);
    size_t bytes = static_cast<size_t>(n) * u.sectorSize;
    ssize_t got = Retry([&] { return pread(u.fd, buf, bytes, at); });
    if (got <= 0 && u.device) CheckSectorSize(u);
    return got > 0 ? static_cast<uint32_t>(static_cast<size_t>(got) / u.sectorSize) : 0;
}

namespace {

unsigned char* Aligned(size_t bytes, size_t align) {
    void* b = nullptr;
    return posix_memalign(&b, align, bytes) == 0 ? static_cast<unsigned char*>(b) : nullptr;
}

}  // namespace

int AttachBuffers(Unit& u, const Unit* first) {
    // Aligned for O_DIRECT: to the page, or to a sector larger than that.
    size_t align = u.sectorSize > 4096 ? u.sectorSize : 4096;
    u.bounce = Aligned(u.sectorSize, align);
    if (u.bounce == nullptr) return ENOMEM;
    if (first != nullptr) {
        u.drive.window = first->drive.window;
        u.drive.room = first->drive.room;
        return 0;
    }
    // Short of memory, every sector is a trip of its own, through the bounce.
    uint32_t room = kWindowBytes / u.sectorSize;
    u.big = room > 1 ? Aligned(kWindowBytes, align) : nullptr;
    u.drive.room = u.big != nullptr ? room : 1;
    prefetch::Init(u.ahead, u.big != nullptr ? u.big : u.bounce, u.drive.room);
    u.drive.window = &u.ahead;
    return 0;
}

}  // namespace hostbios
