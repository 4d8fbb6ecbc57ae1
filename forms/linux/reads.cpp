// Reads on Linux: every trip of the read-ahead window to an image or a
// device is one pread, in the unit's sector size, made when its first
// sector is asked or, on a device, for the window after a whole one, by the
// reader (reader.cpp) while the core is served; and the buffers that reads
// and O_DIRECT writes go through.
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "forms/linux/reader.h"
#include "forms/linux/unit.h"
#include "serve/units.h"

namespace hostbios {

namespace {

// The sectors a device holds now, which losetup -c, for one, may make
// fewer; no more than it was attached with.
uint64_t SectorsNow(const Unit& u) {
    uint64_t bytes = 0;
    if (ioctl(u.fd, BLKGETSIZE64, &bytes) < 0) return u.sectors;
    return bytes / u.sectorSize < u.sectors ? bytes / u.sectorSize : u.sectors;
}

unsigned char* Aligned(size_t bytes, size_t align) {
    void* b = nullptr;
    return posix_memalign(&b, align, bytes) == 0 ? static_cast<unsigned char*>(b) : nullptr;
}

}  // namespace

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

bool StartTrip(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    const Unit& u = *static_cast<Unit*>(self);
    return BeginRead(u.fd, buf, static_cast<size_t>(n) * u.sectorSize, static_cast<off_t>(lba * u.sectorSize));
}

uint32_t LandTrip(void* self, uint64_t lba, uint32_t /*n*/) {
    Unit& u = *static_cast<Unit*>(self);
    FlushOut();  // as before any trip: the read may not have come yet
    ssize_t got = AwaitRead();
    if (got <= 0) CheckSectorSize(u);
    uint64_t whole = got > 0 ? static_cast<size_t>(got) / u.sectorSize : 0;
    // Read before the core came to it: none of it that the device, made
    // smaller meanwhile, no longer holds.
    uint64_t now = SectorsNow(u);
    uint64_t held = lba < now ? now - lba : 0;
    return static_cast<uint32_t>(whole < held ? whole : held);
}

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
    uint32_t room = units::Room(u.sectorSize);
    u.big = room > 1 ? Aligned(units::kWindowBytes, align) : nullptr;
    u.drive.room = u.big != nullptr ? room : 1;
    // A device's second window, see bios.cpp; short of memory for it, each
    // window is read when it is asked.
    u.spare = u.big != nullptr && u.device ? Aligned(units::kWindowBytes, align) : nullptr;
    prefetch::Init(u.ahead, u.big != nullptr ? u.big : u.bounce, u.drive.room, u.spare);
    u.drive.window = &u.ahead;
    return 0;
}

}  // namespace hostbios
