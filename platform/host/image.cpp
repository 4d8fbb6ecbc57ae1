// Image files: each sector written is one pwrite of exactly that sector, and
// it counts as done only when the file system has taken all of it. So a file
// system that refuses a write at that moment (FUSE, network file systems)
// fails that sector and no other, and no write depends on reading the bytes
// around it. Reads go through the window of ahead.cpp.
//
// Another program may cut the image short while we write it, and a write at
// or past the end would make the file long again. While we hold a write
// lease on the image, nobody else can open it or cut it: the kernel holds
// them back and tells us with SIGIO. We then let go, wait until we have the
// image to ourselves again, and look at its size anew. Where no lease can be
// had (the image is open elsewhere, or the file system keeps none), the size
// is looked at before every write.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/unit.h"

namespace hostbios {

namespace {

constexpr uint32_t kSector = 512;
constexpr int kWaits = 200;  // of a millisecond, for another program to let go

volatile sig_atomic_t breaks;  // leases broken so far

void OnBreak(int) { breaks = breaks + 1; }

void HearBreaks() {
    static bool done;
    if (done) return;
    done = true;
    struct sigaction sa = {};
    sa.sa_handler = OnBreak;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, nullptr);
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_UNBLOCK, &io, nullptr);
}

// The whole sectors of the file now.
uint64_t SectorsNow(const Unit& u) {
    off_t end = lseek(u.fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end) / kSector;
}

bool TakeLease(Unit& u) {
    HearBreaks();
    u.seen = breaks;
    if (fcntl(u.fd, F_SETLEASE, F_WRLCK) != 0) {
        if (errno != EAGAIN) u.noLease = true;
        return false;
    }
    u.leased = true;
    u.end = SectorsNow(u);
    return true;
}

void ReleaseLease(Unit& u) {
    if (u.leased) fcntl(u.fd, F_SETLEASE, F_UNLCK);
    u.leased = false;
}

// Whether u.end is sure to be the image's end until the next write.
bool Owned(Unit& u) {
    if (u.leased && u.seen == breaks) return true;
    if (!u.leased) return !u.noLease && TakeLease(u);
    // Someone wants in: let them do what they came for, then take it back.
    ReleaseLease(u);
    for (int i = 0; i < kWaits; ++i) {
        const timespec ms = {0, 1000 * 1000};
        nanosleep(&ms, nullptr);
        if (TakeLease(u)) return true;
        if (u.noLease) return false;
    }
    return false;
}

}  // namespace

void LetGo(Unit& u) {
    ReleaseLease(u);
    u.seen = breaks;
}

int AttachImage(Unit& u, const struct stat& st) {
    u.sectorSize = kSector;
    u.sectors = static_cast<uint64_t>(st.st_size) / kSector;
    return 0;
}

uint64_t ImageSectors(const Unit& u) {
    uint64_t now = SectorsNow(u);
    return now < u.sectors ? now : u.sectors;
}

bool WriteImage(Unit& u, uint64_t lba, const unsigned char* mem) {
    uint64_t end = Owned(u) ? u.end : SectorsNow(u);
    if (lba >= end) return false;  // cut short since: that sector is gone
    off_t at = static_cast<off_t>(lba * kSector);
    return Retry([&] { return pwrite(u.fd, mem, kSector, at); }) == static_cast<ssize_t>(kSector);
}

}  // namespace hostbios
