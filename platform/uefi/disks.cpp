// INT 13h with the fixed-disk extensions over the firmware's Block I/O: the
// dispatcher for 41h, 48h, 42h and 43h. Units 80h to 87h are the first eight
// whole disks with a medium, in the firmware's order of handles. Reads come
// through one window read ahead, which follows the unit last read.
#include "platform/ahead.h"
#include "platform/host/memory.h"
#include "platform/platform.h"
#include "platform/uefi/uefi.h"

namespace uefi {

namespace {

constexpr int kUnits = 8;
constexpr u8 kFirstUnit = 0x80;
constexpr u16 kMostBlocks = 127;  // per call, as the extensions allow
constexpr u16 kParamBytes = 26;   // the result of 48h that we fill
constexpr u8 kVersion = 0x21;     // extensions 1.1: 26-byte parameters
constexpr u32 kWindowBytes = 1 << 20;

// Status bytes in AH, as a BIOS reports them.
constexpr u8 kOk = 0x00;
constexpr u8 kBadCommand = 0x01;  // also a sector range beyond the end
constexpr u8 kWriteProtected = 0x03;
constexpr u8 kMediaChanged = 0x06;
constexpr u8 kDeviceError = 0x0C;
constexpr u8 kNoMedia = 0x31;
constexpr u8 kTimeout = 0x80;
constexpr u8 kUndefined = 0xBB;

struct Unit {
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
ahead::Window ahead;
int aheadOf = -1;  // the unit that the window holds blocks of

u16 Get16(const unsigned char* p) { return static_cast<u16>(p[0] | p[1] << 8); }

efi::u64 Get64(const unsigned char* p) {
    efi::u64 v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void Put(unsigned char* p, efi::u64 v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

void Copy(unsigned char* to, const unsigned char* from, u32 n) {
    for (u32 i = 0; i < n; ++i) to[i] = from[i];
}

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
        units[attached++] = {io, m->mediaId, m->blockSize, m->lastBlock + 1, false, efi::kSuccess};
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

// 48h: the drive parameters, as much of them as the caller's buffer takes.
u8 Parameters(const Unit& u, platform::Regs& r) {
    unsigned char* b = memory::Resolve({r.ds, r.si});
    if (!b || Get16(b) < kParamBytes) return kBadCommand;
    for (u16 i = 0; i < kParamBytes; ++i) b[i] = 0;
    constexpr u32 kHeads = 16, kPerTrack = 63;
    efi::u64 cylinders = u.blocks / (kHeads * kPerTrack);
    Put(b + 0, kParamBytes, 2);
    Put(b + 4, cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : cylinders, 4);
    Put(b + 8, kHeads, 4);
    Put(b + 12, kPerTrack, 4);
    Put(b + 16, u.blocks, 8);
    Put(b + 24, u.blockSize, 2);
    return kOk;
}

uint32_t ReadMedium(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    auto& u = *static_cast<Unit*>(self);
    efi::Status s = u.io->ReadBlocks(u.io, u.mediaId, lba, static_cast<efi::u64>(n) * u.blockSize, buf);
    if (s == efi::kSuccess) return n;
    u.failed = s;
    return 0;
}

// The window, for unit index, which is what it holds blocks of from now on.
ahead::Window& WindowFor(int index) {
    if (aheadOf != index) {
        ahead::Init(ahead, window, kWindowBytes / units[index].blockSize);
        aheadOf = index;
    }
    return ahead;
}

efi::Status MoveBlock(Unit& u, efi::u64 lba, unsigned char* mem, bool write) {
    ahead::Window& w = WindowFor(static_cast<int>(&u - units));
    if (write) {
        Copy(window, mem, u.blockSize);
        return u.io->WriteBlocks(u.io, u.mediaId, lba, u.blockSize, window);
    }
    ahead::Medium m = {&u, ReadMedium, u.blockSize, u.blocks};
    return ahead::Read(w, m, lba, mem) ? efi::kSuccess : u.failed;
}

// 42h and 43h through the disk address packet at DS:SI, block by block, so
// that the count moved is exact when one fails.
u8 Transfer(Unit& u, platform::Regs& r, bool write) {
    unsigned char* p = memory::Resolve({r.ds, r.si});
    if (!p || p[0] < 16) return kBadCommand;
    u16 count = Get16(p + 2);
    Put(p + 2, 0, 2);  // nothing moved yet
    efi::u64 lba = Get64(p + 8);
    if (count > kMostBlocks || u.blockSize > kWindowBytes) return kBadCommand;
    if (count == 0) return kOk;
    if (lba >= u.blocks || u.blocks - lba < count) return kBadCommand;
    unsigned char* mem = memory::Resolve({Get16(p + 6), Get16(p + 4)});
    if (!mem) return kBadCommand;
    if (write) {
        // What was read ahead may be what is now written over, and the
        // window's room carries the blocks written.
        ahead::Forget(WindowFor(static_cast<int>(&u - units)));
        u.written = true;
    }
    u16 moved = 0;
    efi::Status s = efi::kSuccess;
    for (; moved < count; ++moved) {
        s = MoveBlock(u, lba + moved, mem + static_cast<u32>(moved) * u.blockSize, write);
        if (s != efi::kSuccess) break;
    }
    Put(p + 2, moved, 2);
    return StatusOf(s);
}

u8 Serve(platform::Regs& r) {
    u8 function = static_cast<u8>(r.ax >> 8);
    int index = static_cast<u8>(r.dx) - kFirstUnit;
    if (index < 0 || index >= attached) return kBadCommand;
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
    if (uefi::attached < 0) uefi::AttachAll();
    bool check = (r.ax >> 8) == 0x41;
    u8 status = uefi::Serve(r);
    // 41h answers with its version in AH; everything else with a status.
    u8 ah = check && status == uefi::kOk ? uefi::kVersion : status;
    r.ax = static_cast<u16>(ah << 8 | (r.ax & 0xFF));
    r.flags = static_cast<u16>((r.flags & ~1u) | (status != uefi::kOk ? 1u : 0u));
}

}  // namespace platform
