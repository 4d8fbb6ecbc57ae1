// Reads ahead: the core asks for one sector at a time, in order, and a trip to
// the medium per sector is slow. A window of following sectors is read in one
// trip, growing while the reads stay in order. When a trip fails, the sectors
// are read one by one from the first one not yet served, so that the sector
// that fails, and every sector before it, are exactly those of reading one
// sector at a time.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/unit.h"

namespace hostbios {

namespace {

// Reads up to n sectors at lba into the window; gives the whole sectors read.
uint32_t Fill(Unit& u, uint64_t lba, uint32_t n) {
    Window& w = u.ahead;
    w.first = lba;
    w.count = 0;
    if (u.device) FlushOut();
    off_t at = static_cast<off_t>(lba * u.sectorSize);
    size_t bytes = static_cast<size_t>(n) * u.sectorSize;
    ssize_t got = Retry([&] { return pread(u.fd, w.buf, bytes, at); });
    if (got > 0) w.count = static_cast<uint32_t>(static_cast<size_t>(got) / u.sectorSize);
    return w.count;
}

bool Holds(const Window& w, uint64_t lba) { return w.count > 0 && lba >= w.first && lba - w.first < w.count; }

}  // namespace

void Forget(Unit& u) {
    u.ahead.count = 0;
    u.ahead.grow = 1;
}

bool ReadSector(Unit& u, uint64_t lba, unsigned char* mem) {
    Window& w = u.ahead;
    if (!w.buf) {
        void* b = nullptr;
        if (posix_memalign(&b, 4096, kWindowBytes) != 0) return false;
        w.buf = static_cast<unsigned char*>(b);
        Forget(u);
    }
    if (!Holds(w, lba)) {
        bool inOrder = w.count > 0 && lba == w.first + w.count;
        uint32_t most = kWindowBytes / u.sectorSize;
        uint32_t want = inOrder ? (w.grow < most / 2 ? w.grow * 2 : most) : 1;
        // Never past the end: the core's bounds are the unit's.
        if (u.sectors - lba < want) want = static_cast<uint32_t>(u.sectors - lba);
        w.grow = want;
        if (Fill(u, lba, want) == 0 && want > 1) {
            w.grow = 1;
            Fill(u, lba, 1);
        }
        if (w.count == 0) {
            Forget(u);
            return false;
        }
    }
    memcpy(mem, w.buf + (lba - w.first) * u.sectorSize, u.sectorSize);
    return true;
}

}  // namespace hostbios
