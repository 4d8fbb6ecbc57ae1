// The UEFI layer's disks (forms/uefi/disks.cpp) over a firmware of the
// test's own: a handle per disk, each with a Block I/O whose medium, block
// size and alignment the test chooses, and which refuses a buffer that is
// not aligned as its medium says, as firmware may.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/uefi/uefi.h"
#include "tests/serve/calls.h"

namespace {

using namespace calls;

struct Disk {
    efi::BlockIo io;  // first: the firmware's calls give its address
    efi::BlockIoMedia media;
    std::vector<unsigned char> data;
    int writes = 0;  // taken
    int flushes = 0;
};

std::vector<Disk*> disks;  // the firmware's handles, in its order
Disk* unlisted;             // listed with Block I/O, but gone before it is opened
efi::Uintn tpl = 4;         // the task priority level: TPL_APPLICATION
efi::Uintn callLevel;       // the level at the last call of a Block I/O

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
    callLevel = tpl;
    efi::Status s = Check(d, id, lba, bytes, buf);
    if (s == efi::kSuccess) memcpy(buf, &d.data[lba * d.media.blockSize], bytes);
    return s;
}

efi::Status WriteBlocks(efi::BlockIo* io, u32 id, efi::u64 lba, efi::u64 bytes,
                        const void* buf) {
    Disk& d = Of(io);
    callLevel = tpl;
    efi::Status s = Check(d, id, lba, bytes, buf);
    if (s != efi::kSuccess) return s;
    memcpy(&d.data[lba * d.media.blockSize], buf, bytes);
    ++d.writes;
    return s;
}

efi::Status FlushBlocks(efi::BlockIo* io) {
    ++Of(io).flushes;
    callLevel = tpl;
    return efi::kSuccess;
}

// The calls of a Block I/O that the firmware has freed.
efi::Status Freed() {
    ADD_FAILURE() << "a call through the Block I/O of a disk that has gone";
    return efi::kSuccess;
}
efi::Status FreedRead(efi::BlockIo*, u32, efi::u64, efi::u64, void*) { return Freed(); }
efi::Status FreedWrite(efi::BlockIo*, u32, efi::u64, efi::u64, const void*) { return Freed(); }
efi::Status FreedFlush(efi::BlockIo*) { return Freed(); }

efi::Uintn RaiseTpl(efi::Uintn to) {
    EXPECT_GE(to, tpl);
    efi::Uintn old = tpl;
    tpl = to;
    return old;
}

void RestoreTpl(efi::Uintn old) { tpl = old; }

// Only the disks the firmware has now carry Block I/O.
efi::Status HandleProtocol(efi::Handle h, const efi::Guid* g, void** to) {
    if (memcmp(g, &efi::kBlockIoGuid, sizeof *g) != 0) return efi::kUnsupported;
    bool there = false;
    for (Disk* d : disks) there = there || d == h;
    if (!there) return efi::kInvalidParameter;
    *to = &static_cast<Disk*>(h)->io;
    return efi::kSuccess;
}

efi::Status LocateHandleBuffer(efi::LocateSearch, const efi::Guid*, void*, efi::u64* n,
                               efi::Handle** buffer) {
    std::vector<efi::Handle> all(disks.begin(), disks.end());
    if (unlisted != nullptr) all.insert(all.begin(), unlisted);
    *n = all.size();
    *buffer = new efi::Handle[all.size()];
    for (size_t i = 0; i < all.size(); ++i) (*buffer)[i] = all[i];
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
        services.RaiseTpl = RaiseTpl;
        services.RestoreTpl = RestoreTpl;
        uefi::boot = &services;
        uefi::Afresh();
    }
    void TearDown() override {
        disks.clear();
        unlisted = nullptr;
    }

    // The disks as the firmware has them now, found afresh as a run does.
    void Attach(std::vector<Disk*> now) {
        for (Disk* d : now) d->io.media = &d->media;
        disks = now;
        uefi::Afresh();
    }

    efi::BootServices services{};
};

}  // namespace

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

// A handle found by its Block I/O whose protocol cannot be opened a moment
// later (the disk went in between) is no unit, and the list goes on.
TEST_F(UefiDisks, DiskGoneBetweenItsListingAndItsOpeningIsNoUnit) {
    Disk gone = Make(8, 0), disk = Make(100, 2);
    unlisted = &gone;
    Attach({&disk});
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

// A USB disk pulled out during a run: the firmware uninstalls its Block I/O
// and frees it at its timer. The transfers after that fail as a drive
// without a medium (49), the flush too, and none calls through what was
// freed, also when the disk is back in the firmware's handles. The calls
// that reach a Block I/O do so with the timer's events held off.
TEST_F(UefiDisks, DiskTakenAwayDuringTheRun) {
    Disk d = Make(64, 1);
    Attach({&d});
    unsigned char block[512] = {};
    ASSERT_FALSE(Transfer(kWrite, 0x80, 3, 1, block).carry);
    EXPECT_EQ(callLevel, efi::kTplCallback);
    disks.clear();
    efi::BlockIo live = d.io;
    d.io = {0, &d.media, nullptr, FreedRead, FreedWrite, FreedFlush};
    for (u8 function : {kRead, kWrite}) {
        Result r = Transfer(function, 0x80, 4, 1, block);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah, 0x31) << int(function);
        EXPECT_EQ(r.moved, 0);
    }
    disks = {&d};
    EXPECT_EQ(Transfer(kRead, 0x80, 5, 1, block).ah, 0x31);
    std::vector<std::string> said;
    static std::vector<std::string>* to;
    to = &said;
    uefi::FlushDisks([](const char* line) { to->push_back(line); });
    EXPECT_EQ(said, std::vector<std::string>{"zek: drive 1: flush failed, status 49\r\n"});
    EXPECT_EQ(tpl, 4u);
    d.io = live;
}

// A medium changed during the run (a card swapped in its reader): the
// firmware fails the old medium's transfers, and the layer says so (6),
// never that a write to the new medium was done.
TEST_F(UefiDisks, MediumChangedDuringTheRun) {
    Disk d = Make(64, 1);
    d.media.removableMedia = true;
    Attach({&d});
    unsigned char block[512] = {};
    ASSERT_FALSE(Transfer(kRead, 0x80, 0, 1, block).carry);
    d.media.mediaId = 2;
    std::vector<unsigned char> before = d.data;
    for (u8 function : {kWrite, kRead}) {
        Result r = Transfer(function, 0x80, 40, 1, block);
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ah, 0x06) << int(function);
        EXPECT_EQ(r.moved, 0);
    }
    EXPECT_EQ(d.data, before);
    // The next run takes the medium as it is now.
    uefi::Afresh();
    EXPECT_FALSE(Transfer(kWrite, 0x80, 40, 1, block).carry);
}

// Eight disks, each written: the end of the run flushes each once, and
// nothing past the eighth (a ninth disk is no unit, and no entry past the
// table of units is taken for one).
TEST_F(UefiDisks, EightWrittenDisksFlushedOnce) {
    std::vector<Disk> all;
    for (unsigned i = 0; i < 9; ++i) all.push_back(Make(16, i));
    std::vector<Disk*> now;
    for (Disk& d : all) now.push_back(&d);
    Attach(now);
    ASSERT_EQ(uefi::Drives(), 8);
    unsigned char block[512] = {};
    for (u8 unit = 0x80; unit < 0x88; ++unit)
        ASSERT_FALSE(Transfer(kWrite, unit, 1, 1, block).carry) << int(unit);
    std::vector<std::string> said;
    static std::vector<std::string>* to;
    to = &said;
    uefi::FlushDisks([](const char* line) { to->push_back(line); });
    EXPECT_EQ(said, std::vector<std::string>{});
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(all[i].flushes, i < 8 ? 1 : 0) << i;
}
