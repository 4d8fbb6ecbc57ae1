// INT 13h with the fixed-disk extensions, served from disk images and block
// devices. Images are mapped into memory and copied, which keeps every
// sector reported written in the file even if the process is killed; block
// devices go through O_DIRECT and O_DSYNC, so each sector is a trip to the
// medium itself and nothing waits in a cache.
#include "platform/host/bios.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/memory.h"
#include "platform/platform.h"

namespace {

constexpr int kUnits = 8;
constexpr u8 kFirstUnit = 0x80;
constexpr u16 kImageSector = 512;
constexpr u16 kMostBlocks = 127;  // per call, as the extensions allow
constexpr u16 kParamBytes = 26;   // the result of 48h that we fill
constexpr u8 kVersion = 0x21;     // extensions 1.1: 26-byte parameters

// Status bytes in AH, as a BIOS reports them.
constexpr u8 kOk = 0x00;
constexpr u8 kBadCommand = 0x01;  // also a sector range beyond the end
constexpr u8 kWriteProtected = 0x03;
constexpr u8 kDeviceError = 0x0C;

struct Unit {
    bool present;
    bool readOnly;
    bool device;      // a block device, not an image file
    int fd;
    u32 sectorSize;   // bytes
    uint64_t sectors;  // as found when attached
    bool watched;      // its size changes are signalled, see Usable
    uint64_t now;      // sectors usable when last looked at
    sig_atomic_t seen;  // the count of changes at that look
    unsigned char* map;  // the whole image, when it could be mapped
    unsigned char* bounce;  // one aligned sector, for O_DIRECT
};

Unit units[kUnits];
bool attached;
void (*flushOut)();

// A fault on a mapped image (shrunk under us, or no room for a sparse
// block) arrives as SIGBUS; the copy in progress is abandoned through here.
sigjmp_buf faultJump;
volatile sig_atomic_t copying;
volatile u16 copied;  // sectors completed by the copy in progress

// Asking an image's size on every transfer costs a system call, more than
// the copy itself; instead inotify raises SIGIO when an image may have
// changed, and only then is the size looked at again.
int watcher = -1;
volatile sig_atomic_t changes;

u16 Get16(const unsigned char* p) { return static_cast<u16>(p[0] | p[1] << 8); }

uint64_t Get64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void Put(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

void Flush() {
    if (flushOut) flushOut();
}

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// One line on standard error: "zek: ZEK_DISK3=/x: why".
void Complain(const char* name, const char* path, const char* why) {
    Flush();
    const char* parts[] = {"zek: ", name, "=", path, ": ", why, "\n"};
    for (const char* s : parts) WriteAll(2, s, strlen(s));
}

void OnFault(int sig, siginfo_t*, void*) {
    if (copying) siglongjmp(faultJump, 1);
    // Not one of our copies: a real fault, so let it end the program.
    signal(sig, SIG_DFL);
}

void GuardFaults() {
    static bool done;
    if (done) return;
    done = true;
    struct sigaction sa = {};
    sa.sa_sigaction = OnFault;
    // The handler leaves by siglongjmp without restoring a mask, so SIGBUS
    // must not be blocked while it runs.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, nullptr);
}

void OnChange(int) { changes = changes + 1; }

void StartWatching() {
    watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watcher < 0) return;
    struct sigaction sa = {};
    sa.sa_handler = OnChange;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, nullptr);
    if (fcntl(watcher, F_SETOWN, getpid()) < 0 || fcntl(watcher, F_SETFL, O_NONBLOCK | O_ASYNC) < 0) {
        close(watcher);
        watcher = -1;
    }
}

// Watches the open file itself, whatever its name now points to.
bool Watch(int fd) {
    if (watcher < 0) return false;
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return inotify_add_watch(watcher, path, IN_MODIFY | IN_ATTRIB) >= 0;
}

// Empties the event queue: inotify merges an event into an identical one
// still queued, without a new signal.
void Drain() {
    alignas(inotify_event) char events[4096];
    while (read(watcher, events, sizeof events) > 0) {
    }
}

void AttachImage(Unit& u, struct stat st) {
    u.sectorSize = kImageSector;
    // Watch first, so that no change can fall between the look and the watch.
    u.watched = Watch(u.fd);
    u.seen = changes;
    if (u.watched && fstat(u.fd, &st) < 0) st.st_size = 0;
    u.sectors = static_cast<uint64_t>(st.st_size) / kImageSector;
    u.now = u.sectors;
    if (u.sectors == 0) return;
    int prot = u.readOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* m = mmap(nullptr, u.sectors * kImageSector, prot, MAP_SHARED, u.fd, 0);
    // An image that cannot be mapped is still served, by pread and pwrite.
    if (m == MAP_FAILED) return;
    u.map = static_cast<unsigned char*>(m);
    madvise(m, u.sectors * kImageSector, MADV_SEQUENTIAL);
    GuardFaults();
}

// Reopens the device to bypass the page cache. Gives an errno, 0 on success.
int AttachDevice(Unit& u, const char* path, const struct stat& st) {
    int sz = 0;
    uint64_t bytes = 0;
    if (ioctl(u.fd, BLKSSZGET, &sz) < 0 || ioctl(u.fd, BLKGETSIZE64, &bytes) < 0) return errno;
    if (sz <= 0) return EINVAL;
    // A read-only device may still open for writing; its writes then fail.
    int ro = 0;
    if (ioctl(u.fd, BLKROGET, &ro) == 0 && ro) u.readOnly = true;
    int mode = (u.readOnly ? O_RDONLY : O_RDWR) | O_DSYNC | O_CLOEXEC | O_NOCTTY;
    int fd = open(path, mode | O_DIRECT);
    if (fd < 0 && errno == EINVAL) fd = open(path, mode);  // no O_DIRECT here
    struct stat again;
    if (fd >= 0 && (fstat(fd, &again) < 0 || again.st_rdev != st.st_rdev)) {
        close(fd);
        return ENXIO;
    }
    if (fd < 0) return errno;
    close(u.fd);
    u.fd = fd;
    u.device = true;
    u.sectorSize = static_cast<u32>(sz);
    u.sectors = bytes / u.sectorSize;
    u.now = u.sectors;
    size_t align = u.sectorSize > 4096 ? u.sectorSize : 4096;
    void* b = nullptr;
    if (posix_memalign(&b, align, u.sectorSize) != 0) return ENOMEM;
    u.bounce = static_cast<unsigned char*>(b);
    return 0;
}

void Detach(Unit& u) {
    if (u.map) munmap(u.map, u.sectors * kImageSector);
    if (u.present) close(u.fd);
    free(u.bounce);
    u = Unit{};
}

void Attach(Unit& u, const char* name, const char* path) {
    // O_NONBLOCK only so that a FIFO cannot hang the open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    u.fd = open(path, O_RDWR | flags);
    if (u.fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        u.fd = open(path, O_RDONLY | flags);
        u.readOnly = true;
    }
    if (u.fd < 0) {
        const char* why = strerror(errno);
        u = Unit{};
        return Complain(name, path, why);
    }
    u.present = true;
    struct stat st;
    int err = fstat(u.fd, &st) < 0 ? errno : 0;
    if (err == 0 && S_ISREG(st.st_mode)) {
        AttachImage(u, st);
    } else if (err == 0 && S_ISBLK(st.st_mode)) {
        err = AttachDevice(u, path, st);
    } else if (err == 0) {
        Detach(u);
        return Complain(name, path, "not a disk image or block device");
    }
    if (err != 0) {
        Detach(u);
        Complain(name, path, strerror(err));
    }
}

void AttachAll() {
    attached = true;
    StartWatching();
    char name[] = "ZEK_DISK1";
    for (int i = 0; i < kUnits; ++i) {
        name[8] = static_cast<char>('1' + i);
        const char* path = getenv(name);
        if (path) Attach(units[i], name, path);
    }
}

// The sectors that can be moved now: an image may have shrunk since it was
// attached, and then its tail is gone; a grown image keeps its first size.
uint64_t Usable(Unit& u) {
    if (u.device || (u.watched && u.seen == changes)) return u.now;
    if (u.watched) {
        u.seen = changes;  // a change from here on is seen next time
        Drain();
    }
    struct stat st;
    uint64_t now = fstat(u.fd, &st) < 0 ? 0 : static_cast<uint64_t>(st.st_size) / kImageSector;
    u.now = now < u.sectors ? now : u.sectors;
    return u.now;
}

// 48h: the drive parameters, as much of them as the caller's buffer takes.
u8 Parameters(Unit& u, platform::Regs& r) {
    unsigned char* b = memory::Resolve({r.ds, r.si});
    if (!b || Get16(b) < kParamBytes) return kBadCommand;
    memset(b, 0, kParamBytes);
    uint64_t total = Usable(u);
    constexpr u32 kHeads = 16, kPerTrack = 63;
    uint64_t cylinders = total / (kHeads * kPerTrack);
    Put(b + 0, kParamBytes, 2);
    Put(b + 4, cylinders > UINT32_MAX ? UINT32_MAX : cylinders, 4);
    Put(b + 8, kHeads, 4);
    Put(b + 12, kPerTrack, 4);
    Put(b + 16, total, 8);
    Put(b + 24, u.sectorSize, 2);
    return kOk;
}

// Copies n sectors between memory and the mapped image; a fault stops the
// copy, and `copied` tells how far it got.
bool CopyMapped(const Unit& u, unsigned char* mem, uint64_t lba, u16 n, bool write) {
    copied = 0;
    if (sigsetjmp(faultJump, 0) != 0) {
        copying = 0;
        return false;
    }
    copying = 1;
    unsigned char* disk = u.map + lba * kImageSector;
    for (u16 i = 0; i < n; i = copied) {
        size_t at = static_cast<size_t>(i) * kImageSector;
        if (write) {
            memcpy(disk + at, mem + at, kImageSector);
        } else {
            memcpy(mem + at, disk + at, kImageSector);
        }
        copied = static_cast<u16>(i + 1);
    }
    copying = 0;
    return true;
}

bool MoveOne(const Unit& u, unsigned char* mem, uint64_t lba, bool write) {
    unsigned char* io = u.bounce ? u.bounce : mem;
    off_t at = static_cast<off_t>(lba * u.sectorSize);
    if (write && io != mem) memcpy(io, mem, u.sectorSize);
    ssize_t done;
    do {
        done = write ? pwrite(u.fd, io, u.sectorSize, at) : pread(u.fd, io, u.sectorSize, at);
    } while (done < 0 && errno == EINTR);
    if (done != static_cast<ssize_t>(u.sectorSize)) return false;
    if (!write && io != mem) memcpy(mem, io, u.sectorSize);
    return true;
}

// Sector by sector, so that the count moved is exact when one fails.
bool CopyByCalls(const Unit& u, unsigned char* mem, uint64_t lba, u16 n, bool write) {
    if (u.device) Flush();
    for (copied = 0; copied < n; copied = static_cast<u16>(copied + 1)) {
        if (!MoveOne(u, mem + static_cast<size_t>(copied) * u.sectorSize, lba + copied, write)) {
            return false;
        }
    }
    return true;
}

// 42h and 43h through the disk address packet at DS:SI.
u8 Transfer(Unit& u, platform::Regs& r, bool write) {
    unsigned char* p = memory::Resolve({r.ds, r.si});
    if (!p || p[0] < 16) return kBadCommand;
    u16 count = Get16(p + 2);
    Put(p + 2, 0, 2);  // nothing moved yet
    uint64_t lba = Get64(p + 8);
    if (count > kMostBlocks) return kBadCommand;
    if (write && u.readOnly) return kWriteProtected;
    if (count == 0) return kOk;
    if (lba >= u.sectors || u.sectors - lba < count) return kBadCommand;
    unsigned char* mem = memory::Resolve({Get16(p + 6), Get16(p + 4)});
    if (!mem) return kBadCommand;
    uint64_t now = Usable(u);
    u16 n = lba >= now ? 0 : (now - lba < count ? static_cast<u16>(now - lba) : count);
    bool ok = u.map ? CopyMapped(u, mem, lba, n, write) : CopyByCalls(u, mem, lba, n, write);
    Put(p + 2, copied, 2);
    return ok && n == count ? kOk : kDeviceError;
}

u8 Serve(platform::Regs& r) {
    u8 function = static_cast<u8>(r.ax >> 8);
    u8 dl = static_cast<u8>(r.dx);
    int index = dl - kFirstUnit;
    if (index < 0 || index >= kUnits || !units[index].present) return kBadCommand;
    Unit& u = units[index];
    switch (function) {
        case 0x41:
            if (r.bx != 0x55AA) return kBadCommand;
            r.bx = 0xAA55;
            r.cx = 0x0001;  // the extended disk access functions
            return kOk;
        case 0x48:
            return Parameters(u, r);
        case 0x42:
            return Transfer(u, r, false);
        case 0x43:
            return Transfer(u, r, true);
        default:
            return kBadCommand;
    }
}

}  // namespace

namespace platform {

void DiskService(Regs& r) {
    if (!attached) AttachAll();
    bool check = (r.ax >> 8) == 0x41;
    u8 status = Serve(r);
    // 41h answers with its version in AH; everything else with a status.
    u8 ah = check && status == kOk ? kVersion : status;
    r.ax = static_cast<u16>(ah << 8 | (r.ax & 0xFF));
    r.flags = static_cast<u16>((r.flags & ~1u) | (status != kOk ? 1u : 0u));
}

}  // namespace platform

namespace hostbios {

void Reset() {
    for (Unit& u : units) Detach(u);
    if (watcher >= 0) close(watcher);
    watcher = -1;
    attached = false;
}

void SetFlush(void (*flush)()) { flushOut = flush; }

}  // namespace hostbios
