// The UEFI layer's disks (platform/uefi/disks.cpp) over a firmware of the
// test's own: a handle per disk, each with a Block I/O whose medium, block
// size and alignment the test chooses, and which refuses a buffer that is
// not aligned as its medium says, as firmware may.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uefi/uefi.h"
#include "tests/softbios/calls.h"

namespace {

using namespace calls;

struct Disk {
    efi::BlockIo io;  // first: the firmware's calls give its address
    efi::BlockIoMedia media;
    std::vector<unsigned char> data;
    int writes = 0;  // taken
};

std::vector<Disk*> disks;  // the firmware's handles, in its order

Disk& Of(efi::BlockIo* io) { return *reinterpret_cast<Disk*>(io); }

bool Misaligned(const Disk& d, const void* buffer) {
    return d.media.ioAlign > 1 && reinterpret_cast<uintptr_t>(buffer) % d.media.ioAlign != 0;
}

// The checks a Block I/O makes before it moves a block.
efi::Status Check(const Disk& d, u32 mediaId, efi::u64 lba, efi::u64 bytes,
                  const void* buffer) {
    if (!d.media.mediaPresent) return efi::kNoMedia;
    if (mediaId != d.media.mediaId) return efi::kMediaChanged;
    if (bytes % d.media.blockSize != 0) return efi::kBadBufferSize;
    if (lba + bytes / d.media.blockSize > d.media.lastBlock + 1 || Misaligned(d, buffer))
        return efi::kInvalidParameter;
    return efi::kSuccess;
}

efi::Status ReadBlocks(efi::BlockIo* io, u32 id, efi::u64 lba, efi::u64 bytes, void* buf) {
    Disk& d = Of(io);
    efi::Status s = Check(d, id, lba, bytes, buf);
    if (s == efi::kSuccess) memcpy(buf, &d.data[lba * d.media.blockSize], bytes);
    return s;
}

efi::Status WriteBlocks(efi::BlockIo* io, u32 id, efi::u64 lba, efi::u64 bytes,
                        const void* buf) {
    Disk& d = Of(io);
    efi::Status s = Check(d, id, lba, bytes, buf);
    if (s != efi::kSuccess) return s;
    memcpy(&d.data[lba * d.media.blockSize], buf, bytes);
    ++d.writes;
    return s;
}

efi::Status FlushBlocks(efi::BlockIo*) { return efi::kSuccess; }

efi::Status HandleProtocol(efi::Handle h, const efi::Guid* g, void** to) {
    if (memcmp(g, &efi::kBlockIoGuid, sizeof *g) != 0) return efi::kUnsupported;
    *to = &static_cast<Disk*>(h)->io;
    return efi::kSuccess;
}

efi::Status LocateHandleBuffer(efi::LocateSearch, const efi::Guid*, void*, efi::u64* n,
                               efi::Handle** buffer) {
    *n = disks.size();
    *buffer = new efi::Handle[disks.size()];
    for (size_t i = 0; i < disks.size(); ++i) (*buffer)[i] = disks[i];
    return efi::kSuccess;
}

efi::Status FreePool(void* p) {
    delete[] static_cast<efi::Handle*>(p);
    return efi::kSuccess;
}

// A disk of blocks of 512 bytes, each byte telling its block and place;
// its Block I/O points to its medium once it is attached.
Disk Make(unsigned blocks, unsigned seed, bool present = true, u32 align = 0) {
    Disk d{};
    d.io = {0, nullptr, nullptr, ReadBlocks, WriteBlocks, FlushBlocks};
    d.media = {1, !present, present, false, false, false, 512, align, blocks - 1};
    d.data.resize(blocks * 512);
    for (size_t i = 0; i < d.data.size(); ++i)
        d.data[i] = static_cast<unsigned char>(i / 512 * 7 + i + seed);
    return d;
}

class UefiDisks : public testing::Test {
protected:
    void SetUp() override {
        services.HandleProtocol = HandleProtocol;
        services.LocateHandleBuffer = LocateHandleBuffer;
        services.FreePool = FreePool;
        uefi::boot = &services;
        uefi::Afresh();
    }
    void TearDown() override { disks.clear(); }

    // The disks as the firmware has them now, found afresh as a run does.
    void Attach(std::vector<Disk*> now) {
        for (Disk* d : now) d->io.media = &d->media;
        disks = now;
        uefi::Afresh();
    }

    efi::BootServices services{};
};

}  // namespace

// The core's side of the layer, as each form gives it.
void platform::DiskService(Regs& r) { uefi::Serve(r); }

// A write from a caller's buffer that the medium's alignment refuses goes
// through the layer's own aligned buffer, whole and in place.
TEST_F(UefiDisks, WriteFromAnUnalignedBuffer) {
    Disk d = Make(64, 1, true, 4096);
    Attach({&d});
    alignas(4096) unsigned char room[4096 + 512 + 1];
    unsigned char* caller = room + 1;
    for (int i = 0; i < 512; ++i) caller[i] = static_cast<unsigned char>(0xA5 ^ i);
    Result w = Transfer(kWrite, 0x80, 9, 1, caller);
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(w.moved, 1);
    EXPECT_EQ(d.writes, 1);
    EXPECT_EQ(memcmp(&d.data[9 * 512], caller, 512), 0);
    unsigned char back[512];
    EXPECT_FALSE(Transfer(kRead, 0x80, 9, 1, back + 0).carry);
    EXPECT_EQ(memcmp(back, caller, 512), 0);
}

// A removable drive without a medium is no unit: the disk after it is 80h.
TEST_F(UefiDisks, EmptyDriveIsNoUnit) {
    Disk empty = Make(1, 0, false), disk = Make(100, 2);
    Attach({&empty, &disk});
    EXPECT_EQ(uefi::Drives(), 1);
    Params p = Parameters(0x80);
    EXPECT_FALSE(p.carry);
    EXPECT_EQ(p.sectors, 100u);
    EXPECT_FALSE(Present(0x81));
}

// The blocks read ahead of a run are not those of the next: there unit 80h
// may be another disk. The next run begins with the block read last, which
// the window held.
TEST_F(UefiDisks, ReadAheadEndsWithTheRun) {
    Disk first = Make(64, 1), second = Make(64, 2);
    Attach({&first, &second});
    platform::DiskRange(0x80, 0, 16);
    unsigned char block[512];
    for (int lba = 0; lba < 4; ++lba) ASSERT_FALSE(Transfer(kRead, 0x80, lba, 1, block).carry);
    Attach({&second});
    platform::DiskRange(0x80, 3, 13);
    for (int lba = 3; lba < 16; ++lba) {
        ASSERT_FALSE(Transfer(kRead, 0x80, lba, 1, block).carry);
        EXPECT_EQ(memcmp(block, &second.data[lba * 512], 512), 0) << lba;
    }
}
