// Image files: each sector written is one pwrite of exactly that sector, and
// it counts as done only when the file system has taken all of it. So a file
// system that refuses a write at that moment (FUSE, network file systems)
// fails that sector and no other, and no write depends on reading the bytes
// around it. Reads go through the read-ahead window (reads.cpp).
//
// Another program may cut the image short while we write it, and a write at
// or past the end would make the file long again. While we hold a write
// lease on the image, nobody else can open it or cut it: the kernel holds
// them back and tells us with SIGIO. We then let go, wait until we have the
// image to ourselves again, and look at its size anew. Where no lease can be
// had (the image is open elsewhere, or the file system keeps none), the size
// is looked at before every write.
//
// Nobody must wait for us while we do not write: a lease break that comes
// outside a sector's write, or a stop (Ctrl-Z, a background job writing to
// its terminal), lets go of every lease at once. Inside one, from the size
// check to the pwrite, both wait for the pwrite to end, so that the size we
// write by is always the image's.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "forms/linux/bios.h"
#include "forms/linux/unit.h"
#include "serve/int13.h"

namespace hostbios {

namespace {

constexpr uint32_t kSector = 512;
constexpr int kWaits = 200;  // of a millisecond, for another program to let go
constexpr int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Every image that may hold a lease, for the handlers; units naming one
// file share its descriptor.
constexpr int kMostFiles = 8;
volatile sig_atomic_t leaseFds[kMostFiles];
volatile sig_atomic_t leaseFiles;

volatile sig_atomic_t lost;     // times every lease was let go from outside
volatile sig_atomic_t writing;  // between a sector's size check and its pwrite
volatile sig_atomic_t pending;  // a break came meanwhile
volatile sig_atomic_t stopSig;  // and a stop, which waits for the pwrite

void DropAll() {
    for (int i = 0; i < leaseFiles; ++i) fcntl(leaseFds[i], F_SETLEASE, F_UNLCK);
    lost = lost + 1;
}

void StopNow(int sig);

void OnStop(int sig) {
    if (writing != 0) {
        stopSig = sig;
        pending = 1;
        return;
    }
    DropAll();
    StopNow(sig);
}

// Stops as the signal does by default, then goes on where it was.
void StopNow(int sig) {
    struct sigaction dfl = {};
    struct sigaction mine = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, &mine);
    sigset_t just;
    sigset_t before;
    sigemptyset(&just);
    sigaddset(&just, sig);
    (void)raise(sig);  // where it fails, the run goes on unstopped
    // cppcheck-suppress unreachableCode ; raise returns: its handler holds the signal
    sigprocmask(SIG_UNBLOCK, &just, &before);  // stopped here until SIGCONT
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(sig, &mine, nullptr);
}

// After a sector's pwrite: what came while it was under way.
void Settle() {
    pending = 0;
    DropAll();
    int sig = stopSig;
    stopSig = 0;
    if (sig != 0) StopNow(sig);
}

void Hear(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGIO);
    for (int s : kStops) sigaddset(&sa.sa_mask, s);
    sigaction(sig, &sa, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
}

// Once, before the first lease (linux.cpp hears the breaks, SIGIO): a stop
// ignored at start stays ignored.
void HearStops() {
    static bool done;
    if (done) return;
    done = true;
    for (int s : kStops) Hear(s, OnStop);
}

void Remember(int fd) {
    for (int i = 0; i < leaseFiles; ++i) {
        if (leaseFds[i] == fd) return;
    }
    if (leaseFiles == kMostFiles) return;
    leaseFds[leaseFiles] = fd;
    leaseFiles = leaseFiles + 1;
}

// The whole sectors of the file now.
uint64_t SectorsNow(const Unit& u) {
    off_t end = lseek(u.fd, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end) / kSector;
}

bool TakeLease(Unit& u) {
    HearStops();
    Remember(u.fd);
    u.seen = lost;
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
    if (u.leased && u.seen == lost) return true;
    if (!u.leased) return !u.noLease && TakeLease(u);
    // Someone wanted in: let them do what they came for, then take it back.
    ReleaseLease(u);
    for (int i = 0; i < kWaits; ++i) {
        const timespec ms = {0, 1000L * 1000};
        nanosleep(&ms, nullptr);
        if (TakeLease(u)) return true;
        if (u.noLease) return false;
    }
    return false;
}

}  // namespace

void LeaseWanted() {
    if (writing != 0) {
        pending = 1;
        return;
    }
    DropAll();
}

void LetGo(Unit& u) {
    ReleaseLease(u);
    u.seen = lost;
}

int AttachImage(Unit& u, const struct stat& st) {
    u.sectorSize = kSector;
    u.sectors = static_cast<uint64_t>(st.st_size) / kSector;
    return u.sectors == 0 ? ENOMEDIUM : 0;
}

uint64_t ImageSectors(const Unit& u) {
    uint64_t now = SectorsNow(u);
    return now < u.sectors ? now : u.sectors;
}

uint8_t WriteImage(Unit& u, uint64_t lba, const unsigned char* mem) {
    writing = 1;
    // Not leased, the image may be open elsewhere, and locked there.
    bool owned = Owned(u);
    uint64_t end = owned ? u.end : SectorsNow(u);
    uint8_t status = int13::kWriteProtected;
    // Cut short since: that sector is gone.
    if (owned || !LockedElsewhere(u)) status = lba < end ? PutSector(u, lba, mem) : int13::kDeviceError;
    writing = 0;
    if (pending != 0) Settle();
    return status;
}

}  // namespace hostbios
