// The units of both UEFI forms, over the firmware's Block I/O, given to the
// table of serve/units. Units 80h to 87h are the first eight
// whole disks with a medium, in the firmware's order of handles. Reads come
// through one window read ahead, which follows the unit last read.
#include "core/lc.h"
#include "core/platform.h"
#include "forms/uefi/uefi.h"
#include "serve/units.h"

namespace uefi {

namespace {

using namespace int13;

struct Unit {
    Drive drive;
    efi::Handle handle;
    efi::BlockIo* io;
    u32 mediaId;  // as found when attached: a medium changed since fails
    bool written;  // since its cache was last flushed
};

Unit table[kUnits];
int found;  // units, once looked for

// Block I/O wants its buffers aligned to the medium's liking; a page suits
// every disk we serve. Writes go through it too, after it is forgotten.
units::SharedWindow shared;
void (*sayFlush)(const char* line);  // where FlushDisks names a unit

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
    __builtin_memcpy(shared.bytes, mem, bytes);
    return StatusOf(OnDisk(u, [&](efi::BlockIo* io) {
        return io->WriteBlocks(io, u.mediaId, lba, bytes, shared.bytes);
    }));
}

// Whole disks only, not their partitions, and only with a medium in them.
// They share the one window, which carries every block they move.
void AttachAll() {
    found = 0;
    units::Empty(shared);
    Still still;
    ForHandles(&efi::kBlockIoGuid, [](efi::Handle h) {
        auto* io = static_cast<efi::BlockIo*>(Find(h, efi::kBlockIoGuid));
        if (io == nullptr) return true;
        const efi::BlockIoMedia* m = io->media;
        if (m->logicalPartition || !m->mediaPresent) return true;
        Unit& u = table[found];
        u32 block = m->blockSize;
        u = {{}, h, io, m->mediaId, false};
        u.drive = {{&u, ReadMedium, block, m->lastBlock + 1, nullptr, nullptr}, m->readOnly, WriteMedium, nullptr,
                   &shared.window, units::Room(block), kOk};
        units::Put(found++, &u.drive);
        return found < kUnits;
    });
}

// Appends the text z at line[n].
void Append(char* line, u32& n, const char* z) {
    while (*z != '\0') line[n++] = *z++;
}

void FlushUnit(int index, void* self) {
    Unit& u = *static_cast<Unit*>(self);
    if (!u.written) return;
    u.written = false;
    u8 status = StatusOf(OnDisk(u, [](efi::BlockIo* io) { return io->FlushBlocks(io); }));
    if (status == kOk) return;
    char line[sizeof "zek: drive 1: flush failed, status 255\r\n"];
    u32 n = 0;
    Append(line, n, "zek: drive ");
    line[n++] = static_cast<char>('1' + index);
    Append(line, n, ": flush failed, status ");
    char digits[3];
    u16 k = lc::Digits(View(digits), u32{status}, 10);
    for (u32 j = sizeof digits - k; j < sizeof digits; ++j) line[n++] = digits[j];
    Append(line, n, "\r\n");
    line[n] = '\0';
    sayFlush(line);
}

const units::Form kForm = {AttachAll, nullptr, FlushUnit};

}  // namespace

int Drives() {
    units::Attach();
    return found;
}

efi::Handle DriveHandle(int index) { return table[index].handle; }

void Afresh() {
    found = 0;
    units::Init(kForm);
}

void FlushDisks(void (*say)(const char* line)) {
    sayFlush = say;
    units::Flush();
}

}  // namespace uefi

namespace platform {

void DiskService(Regs& r) { units::Serve(r); }

void DiskRange(u8 unit, u32 first, u32 count) { units::Range(unit, first, count); }

}  // namespace platform
