// INT 13h with the fixed-disk extensions over the firmware's Block I/O, served
// by serve/int13. Units 80h to 87h are the first eight
// whole disks with a medium, in the firmware's order of handles. Reads come
// through one window read ahead, which follows the unit last read.
#include "core/lc.h"
#include "serve/int13.h"
#include "core/platform.h"
#include "forms/uefi/uefi.h"

namespace uefi {

namespace {

using namespace int13;

constexpr u32 kWindowBytes = 1 << 20;

struct Unit {
    Drive drive;
    efi::Handle handle;
    efi::BlockIo* io;
    u32 mediaId;  // as found when attached: a medium changed since fails
    bool written;  // since its cache was last flushed
};

Unit units[kUnits];
Drive* served[kUnits];
int attached = -1;  // units found, once looked for

// Block I/O wants its buffers aligned to the medium's liking; a page suits
// every disk we serve. Writes go through it too, after it is forgotten.
alignas(4096) unsigned char window[kWindowBytes];
prefetch::Window held;

u8 StatusOf(efi::Status s) {
    switch (s) {
        case efi::kSuccess: return kOk;
        case efi::kDeviceError: return kDeviceError;
        case efi::kWriteProtected: return kWriteProtected;
        case efi::kNoMedia: return kNoMedia;
        case efi::kMediaChanged: return kMediaChanged;
        case efi::kTimeout: return kTimeout;
        case efi::kInvalidParameter:
        case efi::kBadBufferSize:
        case efi::kUnsupported: return kBadCommand;
        default: return kUndefined;
    }
}

// A call of the unit's Block I/O while its handle still carries it; once
// it does not, the disk has gone, its memory with it, and every later call
// fails as a drive without a medium, also when a disk comes back there.
template <class Call>
efi::Status OnDisk(Unit& u, Call call) {
    Still still;
    if (u.io != nullptr && Find(u.handle, efi::kBlockIoGuid) != u.io) u.io = nullptr;
    return u.io != nullptr ? call(u.io) : efi::kNoMedia;
}

uint32_t ReadMedium(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    auto& u = *static_cast<Unit*>(self);
    u32 bytes = n * u.drive.medium.blockSize;
    efi::Status s = OnDisk(u, [&](efi::BlockIo* io) {
        return io->ReadBlocks(io, u.mediaId, lba, bytes, buf);
    });
    if (s == efi::kSuccess) return n;
    u.drive.failed = StatusOf(s);
    return 0;
}

u8 WriteMedium(void* self, uint64_t lba, const unsigned char* mem) {
    auto& u = *static_cast<Unit*>(self);
    u32 bytes = u.drive.medium.blockSize;
    u.written = true;
    __builtin_memcpy(window, mem, bytes);
    return StatusOf(OnDisk(u, [&](efi::BlockIo* io) {
        return io->WriteBlocks(io, u.mediaId, lba, bytes, window);
    }));
}

// Whole disks only, not their partitions, and only with a medium in them.
// They share the one window, which carries every block they move.
void AttachAll() {
    attached = 0;
    prefetch::Init(held, window, 1);
    Still still;
    ForHandles(&efi::kBlockIoGuid, [](efi::Handle h) {
        auto* io = static_cast<efi::BlockIo*>(Find(h, efi::kBlockIoGuid));
        if (io == nullptr) return true;
        const efi::BlockIoMedia* m = io->media;
        if (m->logicalPartition || !m->mediaPresent) return true;
        Unit& u = units[attached];
        u32 block = m->blockSize;
        u32 room = block != 0 ? kWindowBytes / block : 0;
        u = {{}, h, io, m->mediaId, false};
        u.drive = {{&u, ReadMedium, block, m->lastBlock + 1}, m->readOnly, WriteMedium, nullptr, &held, room, kOk};
        served[attached++] = &u.drive;
        return attached < kUnits;
    });
}

}  // namespace

int Drives() {
    if (attached < 0) AttachAll();
    return attached;
}

efi::Handle DriveHandle(int index) { return units[index].handle; }

void Afresh() {
    for (Drive*& d : served) d = nullptr;
    attached = -1;
}

void FlushDisks(void (*say)(const char* line)) {
    for (int i = 0; i < attached; ++i) {
        Unit& u = units[i];
        if (!u.written) continue;
        u.written = false;
        u8 status = StatusOf(OnDisk(u, [](efi::BlockIo* io) { return io->FlushBlocks(io); }));
        if (status == kOk) continue;
        constexpr char kHead[] = "zek: drive 1: flush failed, status ";
        char line[sizeof kHead + 5];
        u32 n = 0;
        for (; kHead[n] != '\0'; ++n) line[n] = kHead[n];
        line[11] = static_cast<char>('1' + i);
        char digits[3];
        u16 k = lc::Digits(View(digits), u32{status}, 10);
        for (u32 j = sizeof digits - k; j < sizeof digits; ++j) line[n++] = digits[j];
        line[n++] = '\r';
        line[n++] = '\n';
        line[n] = '\0';
        say(line);
    }
}

void Serve(platform::Regs& r) {
    Drives();
    int13::Serve(r, served);
}

}  // namespace uefi

namespace platform {

void DiskRange(u8 unit, u32 first, u32 count) {
    uefi::Drives();
    int13::Range(uefi::served, unit, first, count);
}

}  // namespace platform
