// Writing. Every drive is opened read-only at the start, so that a listing
// or a read leaves its file as it was: no copy of an image made up to the
// upper layer of an overlay file system, no close after writing that has
// udev look at a device again. The first write through a name opens that
// name for writing: what the name may not write is write-protected, that
// name alone, so that a read-only mount of an image keeps it from writes
// through that name and no other. The names of one file share one
// descriptor, the writable one once there is one, and so one lease and one
// read-ahead window.
//
// A block device is opened for writing exclusively, as the programs that
// partition or format a disk do: a device that a mounted file system, a RAID
// or LVM set, a swap area or another program holds so is refused, and said.
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/lc.h"
#include "forms/linux/bios.h"
#include "forms/linux/unit.h"
#include "serve/int13.h"

namespace hostbios {

namespace {

using namespace int13;

const char kSwap[] = "in use as swap";
constexpr long kMemoryWaitMs = 512;  // the last of the waits, doubling from 1 ms

// n in 8 hex digits or more, as sector numbers are printed, ended by a NUL.
void Hex(uint64_t n, char* to) {
    constexpr u16 kRoom = 16;
    char digits[kRoom] = {};
    u16 k = lc::Digits(View(digits), n, 16);
    u16 at = 0;
    for (; at + k < 8; ++at) to[at] = '0';
    for (u16 i = kRoom - k; i < kRoom; ++i) to[at++] = digits[i];
    to[at] = '\0';
}

// The one pwrite of a sector.
ssize_t Put(const Unit& u, uint64_t lba, const unsigned char* mem) {
    off_t at = static_cast<off_t>(lba * u.sectorSize);
    return Retry([&] { return pwrite(u.fd, mem, u.sectorSize, at); });
}

// Whether the block device u is an active swap area, as /proc/swaps lists
// them: a name a line after the heading, up to the first blank.
bool InSwap(const Unit& u) {
    int fd = open("/proc/swaps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    ssize_t n = Retry([&] { return read(fd, text, sizeof text - 1); });
    close(fd);
    text[n > 0 ? n : 0] = '\0';
    for (char* line = strchr(text, '\n'); line != nullptr; line = strchr(line, '\n')) {
        char* name = ++line;
        char* end = name + strcspn(name, " \t\n");
        char was = *end;
        *end = '\0';
        struct stat st;
        bool same = end != name && stat(name, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == u.file.st_rdev;
        *end = was;
        if (same) return true;
    }
    return false;
}

// The device numbers "major:minor" at p, as sysfs and mountinfo write them.
bool Numbers(const char* p, dev_t& dev) {
    char* end = nullptr;
    unsigned long maj = strtoul(p, &end, 10);
    if (end == p || *end != ':') return false;
    const char* q = end + 1;
    unsigned long min = strtoul(q, &end, 10);
    dev = makedev(maj, min);
    return end != q;
}

// Whether dev is the device disk or a partition of it, which sysfs keeps in
// the folder of its disk.
bool Within(dev_t dev, dev_t disk) {
    if (dev == disk) return true;
    char path[64];
    (void)snprintf(path, sizeof path, "/sys/dev/block/%u:%u/partition", major(dev), minor(dev));
    if (access(path, F_OK) != 0) return false;
    (void)snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../dev", major(dev), minor(dev));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32];
    ssize_t n = Retry([&] { return read(fd, text, sizeof text - 1); });
    close(fd);
    text[n > 0 ? n : 0] = '\0';
    dev_t whole = 0;
    return Numbers(text, whole) && whole == disk;
}

// Whether a file system on the block device u, or on a partition of it, is
// mounted, as /proc/self/mountinfo lists them: the device's numbers third.
bool Mounted(const Unit& u) {
    FILE* f = fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) return false;
    bool found = false;
    char line[4096];
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        const char* at = strchr(line, ' ');
        at = at != nullptr ? strchr(at + 1, ' ') : nullptr;
        dev_t dev = 0;
        found = at != nullptr && Numbers(at + 1, dev) && Within(dev, u.file.st_rdev);
    }
    (void)fclose(f);
    return found;
}

// Why the device u is busy, after "Device or resource busy".
const char* Busy(const Unit& u) {
    if (!u.device) return nullptr;
    if (InSwap(u)) return kSwap;
    return Mounted(u) ? "is it mounted?" : "in use by another program";
}

// The drive may not be written from now on, for the reason err; said once,
// or nothing said where why is nullptr.
u8 Protect(Unit& u, int err, const char* why) {
    u.drive.readOnly = true;
    if (err != 0) Complain(u, strerror(err), why);
    return kWriteProtected;
}

// What a sector's failed pwrite (which gave w) earns, see PutSector; out of
// the way of the sectors written.
[[gnu::cold, gnu::noinline]] u8 Refused(Unit& u, uint64_t lba, const unsigned char* mem, ssize_t w) {
    for (long ms = 1; w < 0 && errno == ENOMEM && ms <= kMemoryWaitMs; ms *= 2) {
        const timespec wait = {0, ms * 1000 * 1000};
        nanosleep(&wait, nullptr);
        w = Put(u, lba, mem);
    }
    if (w == static_cast<ssize_t>(u.sectorSize)) return kOk;
    int err = w < 0 ? errno : 0;
    if (err == ENOMEM) {
        char sector[sizeof "sector 0123456789ABCDEF"] = "sector ";
        Hex(lba, sector + 7);
        Complain(u, sector, strerror(err));
        return kNotReady;
    }
    // A write to an active swap area, device or file, is refused so.
    if (err == ETXTBSY) return Protect(u, err, kSwap);
    if (err == EBUSY) return Protect(u, err, Busy(u));
    if (err == EPERM || err == EROFS) return Protect(u, err, u.device ? "is it set read-only?" : nullptr);
    if (u.device) CheckSectorSize(u);
    return kDeviceError;
}

// Whether st is the file or device that u was attached to.
bool Same(const struct stat& st, const Unit& u) {
    if (u.device) return S_ISBLK(st.st_mode) && st.st_rdev == u.file.st_rdev;
    return S_ISREG(st.st_mode) && st.st_dev == u.file.st_dev && st.st_ino == u.file.st_ino;
}

// u's name opened for writing: exclusively for the first writable
// descriptor of a device, which the names of the device then share.
int OpenName(const Unit& u, bool first) {
    // O_NONBLOCK: another run's lease on the image makes the open fail at once.
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (u.device) flags |= O_DIRECT | (first ? O_EXCL : 0);
    int fd = open(u.path, flags);
    if (fd < 0 && errno == EINVAL && u.device) fd = open(u.path, flags &= ~O_DIRECT);  // no O_DIRECT here
    // Another run holds the image for writing: wait until it lets go.
    if (fd < 0 && errno == EWOULDBLOCK) fd = open(u.path, flags & ~O_NONBLOCK);
    return fd;
}

// The name cannot be opened for writing, for err. What the name may not
// write is write-protected: a file without write permission, on a read-only
// mount, or a running program (said by none, as by a write-protected disk);
// a device held by another (said).
u8 Unwritable(Unit& u, int err) {
    if (err == EACCES || err == EROFS || err == EPERM || err == ETXTBSY) return Protect(u, 0, nullptr);
    if (err == EBUSY) return Protect(u, err, Busy(u));
    Complain(u, strerror(err));
    return kDeviceError;
}

// The name no longer names the file it named at the start (fd, when not -1,
// is what it names now): that file is not written through it.
u8 Renamed(Unit& u, int fd) {
    if (fd >= 0) close(fd);
    Complain(u, "no longer the file it named at the start");
    return Protect(u, 0, nullptr);
}

}  // namespace

u8 OpenForWriting(Unit& u) {
    bool first = (fcntl(u.fd, F_GETFL) & O_ACCMODE) != O_RDWR;
    // A name that has come to name something else since the start is left
    // alone: looked at first, so that no FIFO or character device is opened.
    struct stat st;
    if (stat(u.path, &st) < 0 || !Same(st, u)) return Renamed(u, -1);
    LetGo();  // no lease of ours may hold our own open back
    int fd = OpenName(u, first);
    if (fd < 0) return Unwritable(u, errno);
    if (fstat(fd, &st) < 0 || !Same(st, u)) return Renamed(u, fd);
    u.mayWrite = true;
    if (!first) {
        close(fd);
        return kOk;
    }
    int old = u.fd;
    Unit* all = AllUnits();
    for (int i = 0; i < kUnits; ++i) {
        if (all[i].present && all[i].fd == old) all[i].fd = fd;
    }
    close(old);
    return kOk;
}

// A sector's pwrite. The kernel short of memory is no fault of the disk: the
// write is tried again for about a second, then failed as by a drive not
// ready, with the sector named on standard error. A file or device that we
// may not write (a mounted device, one set read-only meanwhile, a file system
// made read-only, a swap area) is write-protected from then on, and said once.
u8 PutSector(Unit& u, uint64_t lba, const unsigned char* mem) {
    ssize_t w = Put(u, lba, mem);
    return w == static_cast<ssize_t>(u.sectorSize) ? kOk : Refused(u, lba, mem, w);
}

bool LockedElsewhere(Unit& u) {
    // On a network file system each look is a trip to the server.
    constexpr int64_t kLockLookNs = 100L * 1000 * 1000;
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    int64_t now = t.tv_sec * 1000000000LL + t.tv_nsec + 1;
    if (u.lockSeen != 0 && now - u.lockSeen < kLockLookNs) return false;
    u.lockSeen = now;
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    // Our own write lock would be refused by any lock of another, a read
    // lock too (QEMU takes read locks on its images).
    if (fcntl(u.fd, F_OFD_GETLK, &l) < 0 || l.l_type == F_UNLCK) return false;
    Protect(u, 0, nullptr);
    Complain(u, "locked by another program");
    return true;
}

}  // namespace hostbios
