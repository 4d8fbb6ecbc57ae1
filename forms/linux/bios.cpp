// INT 13h with the fixed-disk extensions: the units that serve/int13
// serves, attached from the environment at the first call. What serves a
// unit is in image.cpp and device.cpp.
#include "forms/linux/bios.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "forms/linux/unit.h"
#include "serve/int13.h"
#include "core/platform.h"
#include "serve/progress.h"

namespace hostbios {

namespace {

using namespace int13;

const char kNoDisk[] = "not a disk image or block device";
constexpr long kSlowNs = 3L * 1000 * 1000;  // a write slower than this is slow

char names[kUnits][sizeof "ZEK_DISK1"];
Unit units[kUnits];
Drive* served[kUnits];  // the units present, as the server finds them
bool attached;
void (*flushOut)();
bool (*flushOld)();
bool reads, writes;  // 42h and 43h calls served since attached

// Set while the program ends for a signal: nothing may wait then, and a
// line that standard error cannot take at once is dropped.
bool atOnce;

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        pollfd ready = {fd, POLLOUT, 0};
        if (atOnce && (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0)) return;
        ssize_t w = Retry([&] { return write(fd, p, n); });
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The unit attached before u that names the same file or device, if any.
Unit* SameFile(const Unit& u, const struct stat& st) {
    for (Unit& o : units) {
        if (&o == &u) break;
        bool same = S_ISBLK(st.st_mode) ? o.device && o.file.st_rdev == st.st_rdev
                                        : !o.device && o.file.st_dev == st.st_dev && o.file.st_ino == st.st_ino;
        if (o.present && same) return &o;
    }
    return nullptr;
}

void Detach(Unit& u) {
    bool shared = false;
    for (const Unit& o : units) shared = shared || (&o != &u && o.present && o.fd == u.fd);
    if (u.present && !shared) close(u.fd);
    free(u.bounce);
    free(u.big);
    u = Unit{};
    served[&u - units] = nullptr;
}

// A second name for a file already attached: one open file for both, so
// that a lease on it is ours alone and a write through one unit is what a
// read through the other gives.
int Share(Unit& u, const Unit& first) {
    close(u.fd);
    const char* name = u.name;
    const char* path = u.path;
    u = first;
    u.name = name;
    u.path = path;
    u.bounce = u.big = nullptr;
    u.leased = false;
    u.mayWrite = false;  // each name its own right to write
    return AttachBuffers(u, &first);
}

// Why path names no disk, or nullptr when it names a file or a block
// device. Opening some other things acts on them at once (a watchdog starts
// counting down, a tape rewinds at close): they are looked at, never opened.
const char* NoDisk(const char* path) {
    struct stat st;
    if (stat(path, &st) < 0) return strerror(errno);
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return nullptr;
    return S_ISDIR(st.st_mode) ? strerror(EISDIR) : kNoDisk;
}

void Serve(Unit& u);

void Attach(Unit& u, const char* name, const char* path) {
    u.name = name;
    u.path = path;
    if (const char* why = NoDisk(path)) {
        Complain(u, why);
        u = Unit{};
        return;
    }
    // Read-only until the first write, see writable.cpp. O_NONBLOCK:
    // another run's lease on the image makes the open fail at once.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    u.fd = open(path, flags);
    // Another run holds the image for writing: wait until it lets go.
    if (u.fd < 0 && errno == EWOULDBLOCK) u.fd = open(path, flags & ~O_NONBLOCK);
    if (u.fd < 0) {
        Complain(u, strerror(errno));
        u = Unit{};
        return;
    }
    u.present = true;
    struct stat& st = u.file;
    int err = fstat(u.fd, &st) < 0 ? errno : 0;
    Unit* first = err == 0 ? SameFile(u, st) : nullptr;
    if (first != nullptr) {
        err = Share(u, *first);
    } else if (err == 0 && S_ISREG(st.st_mode)) {
        err = AttachImage(u, st);
    } else if (err == 0 && S_ISBLK(st.st_mode)) {
        err = AttachDevice(u, st);
    } else if (err == 0) {  // swapped for something else since NoDisk
        Complain(u, kNoDisk);
        Detach(u);
        return;
    }
    if (err == 0 && first == nullptr) err = AttachBuffers(u, nullptr);
    if (err != 0) {
        // No whole sector: said, as every drive of size 0 is.
        Complain(u, err == ENOMEDIUM ? "no sectors" : strerror(err));
        Detach(u);
        return;
    }
    Serve(u);
}

void AttachAll() {
    attached = true;
    for (int i = 0; i < kUnits; ++i) {
        memcpy(names[i], "ZEK_DISK1", sizeof names[i]);
        names[i][8] = static_cast<char>('1' + i);
        const char* path = getenv(names[i]);
        if (path != nullptr) Attach(units[i], names[i], path);
    }
}

// One sector written. Output waits for the write only while writes are
// fast: it goes first when the last write timed took more than a few
// milliseconds, or when none was timed yet, and otherwise once it is a
// tenth of a second old. Only the writes that output waits for are timed,
// and every write while writes are slow.
u8 Write(Unit& u, uint64_t lba, const unsigned char* mem) {
    bool timed = !u.fastWrites || (flushOld != nullptr && flushOld());
    if (!u.fastWrites) FlushOut();
    timespec start{};
    timespec end{};
    if (timed) clock_gettime(CLOCK_MONOTONIC, &start);
    u8 status = u.mayWrite ? kOk : OpenForWriting(u);
    if (status == kOk) status = u.device ? WriteDevice(u, lba, mem) : WriteImage(u, lba, mem);
    if (timed) {
        clock_gettime(CLOCK_MONOTONIC, &end);
        long ns = (end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec);
        u.fastWrites = ns <= kSlowNs;
    }
    return status;
}

// An image cut short since it was attached has lost its tail.
uint64_t SizeOf(void* self) {
    const Unit& u = *static_cast<Unit*>(self);
    return u.device ? u.sectors : ImageSectors(u);
}

uint32_t ReadTrip(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    reads = true;
    return Trip(self, lba, n, buf);
}

u8 WriteSector(void* self, uint64_t lba, const unsigned char* mem) {
    writes = true;
    return Write(*static_cast<Unit*>(self), lba, mem);
}

// What the server is given of a unit attached.
void Serve(Unit& u) {
    Drive& d = u.drive;
    d.medium = {&u, ReadTrip, u.sectorSize, u.sectors};
    d.write = WriteSector;
    d.size = SizeOf;
    served[&u - units] = &d;
}

}  // namespace

Unit* AllUnits() { return units; }

void Complain(const Unit& u, const char* why, const char* more) {
    FlushOut();
    progress::Clear();
    const char* parts[] = {"zek: ", u.name, "=", u.path, ": ", why, more != nullptr ? ": " : "",
                           more != nullptr ? more : "", "\n"};
    for (const char* s : parts) WriteAll(2, s, strlen(s));
}

void Say(const char* what, const char* why) {
    progress::Clear();
    const char* parts[] = {"zek: ", what, ": ", why, "\n"};
    for (const char* s : parts) WriteAll(2, s, strlen(s));
}

void FlushOut() {
    if (flushOut != nullptr) flushOut();
}

void Reset() {
    for (Unit& u : units) Detach(u);
    attached = reads = writes = false;
}

void SetFlush(void (*flush)(), bool (*flushIfOld)()) {
    flushOut = flush;
    flushOld = flushIfOld;
}

bool OnlyReads() { return reads && !writes; }

void LetGo() {
    for (Unit& u : units) {
        if (u.present && !u.device) LetGo(u);
    }
}

void Finish(bool fromSignal) {
    atOnce = fromSignal;
    for (Unit& u : units) {
        if (u.present && u.device) FlushDevice(u);
    }
}

}  // namespace hostbios

namespace platform {

void DiskService(Regs& r) {
    if (!hostbios::attached) hostbios::AttachAll();
    bool transfer = int13::Transfers(r);
    int13::Serve(r, hostbios::served);
    bool failed = transfer && (r.flags & 1) != 0;
    if (progress::Due() || failed) progress::At(int13::Sector(r), failed);
}

void DiskRange(u8 unit, u32 first, u32 count) {
    if (!hostbios::attached) hostbios::AttachAll();
    int13::Range(hostbios::served, unit, first, count);
    progress::Range(unit, first, count);
}

}  // namespace platform
