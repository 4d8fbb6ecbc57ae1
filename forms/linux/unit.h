// One unit of the emulated BIOS and what serves it: image files (image.cpp),
// block devices (device.cpp), the reads and buffers that both share
// (reads.cpp), and the opening for writing and the writes that the system
// refuses (writable.cpp). bios.cpp attaches the units and gives them to the
// INT 13h server of serve/int13.h.
#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "serve/int13.h"

namespace hostbios {

constexpr uint32_t kWindowBytes = 1 << 20;

struct Unit {
    int13::Drive drive;  // what the server is given; drive.readOnly is the unit's
    bool present;
    bool device;   // a block device, not an image file
    bool written;  // since its cache was last flushed
    bool fastWrites;  // the last write timed took a few milliseconds at most
    bool mayWrite;    // this name has been opened for writing, see writable.cpp
    bool resized;     // its sector size has changed since it was attached, and was said
    int fd;        // shared by the units that name the same file
    uint32_t sectorSize;  // bytes
    uint64_t sectors;     // as found when attached
    const char* name;     // ZEK_DISKn, and its value, for messages
    const char* path;
    struct stat file;       // as opened: which file or device it is
    unsigned char* bounce;  // one aligned sector, for O_DIRECT writes
    unsigned char* big;     // the window's room, when there was memory for it
    prefetch::Window ahead;    // unless another name of its file holds one
    // An image while we write it, see image.cpp.
    bool leased;     // no other program can open it or cut it short
    bool noLease;    // its file system, or our rights, allow none
    int seen;        // leases let go from outside when we last took it
    uint64_t end;    // its sectors when we last took it
    int64_t lockSeen;  // when it was last looked at for others' locks, in ns; 0: never
};

// Each gives an errno, 0 when the unit is ready.
int AttachImage(Unit& u, const struct stat& st);
int AttachDevice(Unit& u, const struct stat& st);
// Its sector buffer and read-ahead window, once the sector size is known;
// a second name for the file of first reads through first's window.
int AttachBuffers(Unit& u, const Unit* first);

// One trip of the read-ahead window: n sectors from lba on into buf, in one
// pread; gives the whole sectors read.
uint32_t Trip(void* self, uint64_t lba, uint32_t n, unsigned char* buf);

// The sectors an image holds now, no more than it was attached with.
uint64_t ImageSectors(const Unit& u);

// One sector each, with the BIOS status of the write.
uint8_t WriteImage(Unit& u, uint64_t lba, const unsigned char* mem);
uint8_t WriteDevice(Unit& u, uint64_t lba, const unsigned char* mem);

// The one pwrite of a sector at lba from mem, and the status it earns; see
// writable.cpp.
uint8_t PutSector(Unit& u, uint64_t lba, const unsigned char* mem);

// Before the first write through a name: opens it for writing, and gives
// kOk, or the status of a write that it cannot make.
uint8_t OpenForWriting(Unit& u);

// Whether another program holds a lock on a byte of the image; says so, and
// write-protects the drive, when it does. Looks at most every tenth of a
// second after the first time.
bool LockedElsewhere(Unit& u);

// After a transfer of a device failed: says once when its sector size has
// changed since it was attached.
void CheckSectorSize(Unit& u);

// Every unit, kUnits of them, attached or not.
Unit* AllUnits();

// Gives up the image's lease until its next write.
void LetGo(Unit& u);

// Makes what was written to a device durable; says so on standard error
// when the device refuses.
void FlushDevice(Unit& u);

// Retries a system call that a signal interrupted.
template <typename F>
auto Retry(F call) {
    auto r = call();
    while (r < 0 && errno == EINTR) r = call();
    return r;
}

// One line on standard error: "zek: ZEK_DISK3=/x: why", or with more,
// "zek: ZEK_DISK3=/x: why: more", after standard output.
void Complain(const Unit& u, const char* why, const char* more = nullptr);

// Sends buffered standard output, before a trip to the medium that may be
// slow.
void FlushOut();

}  // namespace hostbios
