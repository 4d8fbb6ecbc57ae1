#include "serve/int13.h"

#include "base/edd.h"
#include "serve/memory.h"

namespace int13 {

namespace {

constexpr u16 kParamBytes = EDD_PARAMS_BYTES;  // the result of 48h that we fill
constexpr u8 kVersion = 0x21;    // extensions 1.1: 26-byte parameters

// The disk address packet of 42h and 43h at DS:SI.
struct Packet {
    unsigned char* at;  // the packet itself
    u16 count;          // blocks asked for
    uint64_t lba;
    unsigned char* mem;  // the transfer buffer; nullptr when out of reach
};

u16 Get16(const unsigned char* p) { return static_cast<u16>(p[0] | p[1] << 8); }

// Written out byte by byte so that the compiler makes it one load where the
// machine is little-endian: the loop it replaces cost 29 instructions a block.
uint64_t Get64(const unsigned char* p) {
    return static_cast<uint64_t>(Get16(p)) | static_cast<uint64_t>(Get16(p + 2)) << 16 |
           static_cast<uint64_t>(Get16(p + 4)) << 32 | static_cast<uint64_t>(Get16(p + 6)) << 48;
}

void Put(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// 41h: the extended disk access functions are there.
u8 Check(platform::Regs& r) {
    if (r.bx != 0x55AA) return kBadCommand;
    r.bx = 0xAA55;
    r.cx = 0x0001;  // the extended disk access functions
    return kOk;
}

// 48h: the parameters of a unit of total blocks of blockSize bytes, as much
// of them as the caller's buffer at DS:SI takes.
u8 Parameters(const platform::Regs& r, uint64_t total, uint32_t blockSize) {
    unsigned char* b = memory::Resolve({r.ds, r.si});
    if (b == nullptr || Get16(b) < kParamBytes) return kBadCommand;
    for (u16 i = 0; i < kParamBytes; ++i) b[i] = 0;
    constexpr u32 kHeads = 16;
    constexpr u32 kPerTrack = 63;
    uint64_t cylinders = total / (static_cast<uint64_t>(kHeads) * kPerTrack);
    Put(b + EDD_PARAMS_SIZE, kParamBytes, 2);
    Put(b + EDD_PARAMS_CYLINDERS, cylinders > 0xFFFFFFFFu ? 0xFFFFFFFFu : cylinders, 4);
    Put(b + EDD_PARAMS_HEADS, kHeads, 4);
    Put(b + EDD_PARAMS_PER_TRACK, kPerTrack, 4);
    Put(b + EDD_PARAMS_BLOCKS, total, 8);
    Put(b + EDD_PARAMS_BLOCK, blockSize, 2);
    return kOk;
}

// FALSE when DS:SI holds no packet. The count moved is set to 0 at once.
bool Take(const platform::Regs& r, Packet& p) {
    p.at = memory::Resolve({r.ds, r.si});
    if (p.at == nullptr || p.at[EDD_PACKET_SIZE] < EDD_PACKET_BYTES) return false;
    p.count = Get16(p.at + EDD_PACKET_COUNT);
    Put(p.at + EDD_PACKET_COUNT, 0, 2);  // nothing moved yet
    p.lba = Get64(p.at + EDD_PACKET_LBA);
    p.mem = memory::Resolve({Get16(p.at + EDD_PACKET_SEGMENT), Get16(p.at + EDD_PACKET_OFFSET)});
    return true;
}

// The blocks moved, written back into the packet.
void Moved(const Packet& p, u16 moved) { Put(p.at + EDD_PACKET_COUNT, moved, 2); }

// Sets AH and the carry flag for status; 41h answers with its version.
void Answer(platform::Regs& r, u8 status) {
    bool check = (r.ax >> 8) == 0x41;
    u8 ah = check && status == kOk ? kVersion : status;
    r.ax = static_cast<u16>(ah << 8 | (r.ax & 0xFF));
    r.flags = static_cast<u16>((r.flags & ~1u) | (status != kOk ? 1u : 0u));
}

// The window that d's blocks go through, holding d's blocks from now on.
prefetch::Window& Follow(Drive& d) {
    prefetch::Window& w = *d.window;
    if (w.of != &d) {
        prefetch::Init(w, w.buf, d.room);
        w.of = &d;
    }
    return w;
}

u8 ReadBlock(Drive& d, uint64_t lba, unsigned char* mem) {
    d.failed = kDeviceError;
    return prefetch::Read(Follow(d), d.medium, lba, mem) ? kOk : d.failed;
}

// 42h and 43h through the disk address packet at DS:SI, block by block, so
// that the count moved is exact when one fails.
u8 Transfer(Drive& d, const platform::Regs& r, bool write) {
    Packet p;
    if (!Take(r, p)) return kBadCommand;
    // The window carries every block moved: it must hold one.
    if (p.count > kMostBlocks || d.room == 0) return kBadCommand;
    if (write && d.readOnly) return kWriteProtected;
    if (p.count == 0) return kOk;
    uint64_t blocks = d.medium.blocks;
    if (p.lba >= blocks || blocks - p.lba < p.count) return kBadCommand;
    if (p.mem == nullptr) return kBadCommand;
    // What was read ahead may be what is now written over, and a write may
    // carry its blocks through the window's room.
    if (write) prefetch::Forget(*d.window);
    u16 moved = 0;
    u8 status = kOk;
    for (; moved < p.count; ++moved) {
        unsigned char* at = p.mem + static_cast<uint64_t>(moved) * d.medium.blockSize;
        uint64_t lba = p.lba + moved;
        status = write ? d.write(d.medium.self, lba, at) : ReadBlock(d, lba, at);
        if (status != kOk) break;
    }
    Moved(p, moved);
    return status;
}

u8 Call(platform::Regs& r, Drive& d) {
    switch (r.ax >> 8) {
        case 0x41:
            return Check(r);
        case 0x48:
            return Parameters(r, d.size != nullptr ? d.size(d.medium.self) : d.medium.blocks,
                              d.medium.blockSize);
        case 0x42:
            return Transfer(d, r, false);
        case 0x43:
            return Transfer(d, r, true);
        default:
            return kBadCommand;
    }
}

Drive* Find(Drive* const drives[kUnits], u8 unit) {
    int index = unit - 0x80;
    return index >= 0 && index < kUnits ? drives[index] : nullptr;
}

}  // namespace

void Serve(platform::Regs& r, Drive* const drives[kUnits]) {
    Drive* d = Find(drives, static_cast<u8>(r.dx));
    Answer(r, d != nullptr ? Call(r, *d) : kBadCommand);
}

uint64_t Sector(const platform::Regs& r) {
    const unsigned char* p = memory::Resolve({r.ds, r.si});
    return p != nullptr ? Get64(p + EDD_PACKET_LBA) : 0;
}

void Range(Drive* const drives[kUnits], u8 unit, uint64_t first, uint64_t count) {
    Drive* d = Find(drives, unit);
    // A drive whose blocks the window cannot carry is never read.
    if (d == nullptr || d->room == 0) return;
    // The core lists a drive of more blocks than 32 bits count as
    // FFFFFFFFh blocks long, and reads none past that: nor does the window.
    constexpr uint64_t kListedEnd = 0xFFFFFFFFu;
    uint64_t room = first < kListedEnd ? kListedEnd - first : 0;
    prefetch::Range(Follow(*d), first, count < room ? count : room);
}

}  // namespace int13
