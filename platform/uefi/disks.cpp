// INT 13h with the fixed-disk extensions over the firmware's Block I/O: the
// dispatcher for 41h, 48h, 42h and 43h. Units 80h to 87h are the first eight
// whole disks with a medium, in the firmware's order of handles. Reads come
// through one window read ahead, which follows the unit last read.
#include "platform/ahead.h"
#include "platform/int13.h"
#include "platform/platform.h"
#include "platform/uefi/uefi.h"

namespace uefi {

namespace {

using namespace int13;

constexpr int kUnits = 8;
constexpr u8 kFirstUnit = 0x80;
constexpr u32 kWindowBytes = 1 << 20;

struct Unit {
    efi::Handle handle;
    efi::BlockIo* io;
    u32 mediaId;  // as found when attached: a medium changed since fails
    u32 blockSize;
    efi::u64 blocks;
    bool written;  // since its cache was last flushed
    efi::Status failed;  // the last read the medium failed, and how
};

Unit units[kUnits];
int attached = -1;  // units found, once looked for

// Block I/O wants its buffers aligned to the medium's liking; a page suits
// every disk we serve. Writes go through it too, after it is forgotten.
alignas(4096) unsigned char window[kWindowBytes];
ahead::Window held;
int heldOf = -1;  // the unit that the window holds blocks of

// Whole disks only, not their partitions, and only with a medium in them.
void AttachAll() {
    attached = 0;
    efi::u64 count = 0;
    efi::Handle* handles = nullptr;
    if (boot->LocateHandleBuffer(efi::kByProtocol, &efi::kBlockIoGuid, nullptr, &count,
                                 &handles) != efi::kSuccess)
        return;
    for (efi::u64 i = 0; i < count && attached < kUnits; ++i) {
        void* p = nullptr;
        if (boot->HandleProtocol(handles[i], &efi::kBlockIoGuid, &p) != efi::kSuccess) continue;
        auto* io = static_cast<efi::BlockIo*>(p);
        const efi::BlockIoMedia* m = io->media;
        if (m->logicalPartition || !m->mediaPresent) continue;
        units[attached++] = {handles[i], io, m->mediaId, m->blockSize, m->lastBlock + 1, false, efi::kSuccess};
    }
    boot->FreePool(handles);
}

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

uint32_t ReadMedium(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    auto& u = *static_cast<Unit*>(self);
    efi::Status s = u.io->ReadBlocks(u.io, u.mediaId, lba, static_cast<efi::u64>(n) * u.blockSize, buf);
    if (s == efi::kSuccess) return n;
    u.failed = s;
    return 0;
}

// The window, for unit index, which is what it holds blocks of from now on;
// moved to another unit, it is over no range.
ahead::Window& WindowFor(int index) {
    if (heldOf != index) {
        ahead::Init(held, window, kWindowBytes / units[index].blockSize);
        heldOf = index;
    }
    return held;
}

efi::Status MoveBlock(Unit& u, efi::u64 lba, unsigned char* mem, bool write) {
    ahead::Window& w = WindowFor(static_cast<int>(&u - units));
    if (write) {
        __builtin_memcpy(window, mem, u.blockSize);
        return u.io->WriteBlocks(u.io, u.mediaId, lba, u.blockSize, window);
    }
    ahead::Medium m = {&u, ReadMedium, u.blockSize, u.blocks};
    return ahead::Read(w, m, lba, mem) ? efi::kSuccess : u.failed;
}

// 42h and 43h through the disk address packet at DS:SI, block by block, so
// that the count moved is exact when one fails.
u8 Transfer(Unit& u, platform::Regs& r, bool write) {
    Packet p;
    if (!Take(r, p)) return kBadCommand;
    // The window carries every block moved: it must hold one.
    if (p.count > kMostBlocks || u.blockSize == 0 || u.blockSize > kWindowBytes) return kBadCommand;
    if (p.count == 0) return kOk;
    if (p.lba >= u.blocks || u.blocks - p.lba < p.count) return kBadCommand;
    if (!p.mem) return kBadCommand;
    if (write) {
        // What was read ahead may be what is now written over, and the
        // window's room carries the blocks written.
        ahead::Forget(WindowFor(static_cast<int>(&u - units)));
        u.written = true;
    }
    u16 moved = 0;
    efi::Status s = efi::kSuccess;
    for (; moved < p.count; ++moved) {
        s = MoveBlock(u, p.lba + moved, p.mem + static_cast<u32>(moved) * u.blockSize, write);
        if (s != efi::kSuccess) break;
    }
    Moved(p, moved);
    return StatusOf(s);
}

void Size(const Unit& u, uint64_t& blocks, uint32_t& blockSize) {
    blocks = u.blocks;
    blockSize = u.blockSize;
}

void Range(u8 unit, u32 first, u32 count) {
    int index = unit - kFirstUnit;
    if (index < 0 || index >= attached) return;
    // A unit whose blocks the window cannot carry is never read.
    u32 block = units[index].blockSize;
    if (block != 0 && block <= kWindowBytes) ahead::Range(WindowFor(index), first, count);
}

u8 Serve(platform::Regs& r) {
    int index = static_cast<u8>(r.dx) - kFirstUnit;
    if (index < 0 || index >= attached) return kBadCommand;
    return Dispatch(r, units[index], Size, Transfer);
}

}  // namespace

int Drives() {
    if (attached < 0) AttachAll();
    return attached;
}

efi::Handle DriveHandle(int index) { return units[index].handle; }

void Afresh() {
    attached = -1;
    heldOf = -1;
}

void FlushDisks() {
    for (int i = 0; i < attached; ++i) {
        Unit& u = units[i];
        if (!u.written) continue;
        u.written = false;
        u8 status = StatusOf(u.io->FlushBlocks(u.io));
        if (status == kOk) continue;
        constexpr char kHead[] = "zek: drive 1: flush failed, status ";
        char line[sizeof kHead + 5];
        u32 n = 0;
        for (; kHead[n]; ++n) line[n] = kHead[n];
        line[11] = static_cast<char>('1' + i);
        if (status >= 100) line[n++] = static_cast<char>('0' + status / 100);
        if (status >= 10) line[n++] = static_cast<char>('0' + status / 10 % 10);
        line[n++] = static_cast<char>('0' + status % 10);
        line[n++] = '\r';
        line[n++] = '\n';
        line[n] = '\0';
        Complain(line);
    }
}

}  // namespace uefi

namespace platform {

void DiskService(Regs& r) {
    uefi::Poll();
    uefi::Drives();
    int13::Answer(r, uefi::Serve(r));
}

void DiskRange(u8 unit, u32 first, u32 count) {
    uefi::Drives();
    uefi::Range(unit, first, count);
}

}  // namespace platform
