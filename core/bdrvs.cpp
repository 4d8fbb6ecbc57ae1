#include "core/bdrvs.h"

#include "core/console.h"
#include "base/edd.h"
#include "core/platform.h"

namespace bdrvs {
namespace {

using console::WriteChar;
using console::WriteDec;

constexpr u8 unit[kDrives] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87};
u32 len[kDrives];

// One BIOS transfer moves at most this many sectors.
constexpr u16 kMaxCount = 127;
constexpr u16 kCarry = 1;

u8 packet[EDD_PACKET_BYTES];
u8 params[EDD_PARAMS_BYTES];

u16 Get16(CBytes b, u16 at) { return static_cast<u16>(b[at] | b[at + 1] << 8); }

u32 Get32(CBytes b, u16 at) {
    return static_cast<u32>(Get16(b, at)) | static_cast<u32>(Get16(b, static_cast<u16>(at + 2))) << 16;
}

void Put16(Bytes b, u16 at, u16 v) {
    b[at] = static_cast<u8>(v);
    b[at + 1] = static_cast<u8>(v >> 8);
}

void Put32(Bytes b, u16 at, u32 v) {
    Put16(b, at, static_cast<u16>(v));
    Put16(b, static_cast<u16>(at + 2), static_cast<u16>(v >> 16));
}

void Clear(Bytes b) {
    for (u16 i = 0; i < b.n; ++i) b[i] = 0;
}

bool Valid(u8 drive) { return drive >= 1 && drive <= kDrives; }

// Entry of a drive number; nothing outside the tables is ever read.
u32 Len(u8 drive) { return Valid(drive) ? len[drive - 1] : 0; }

u8 Unit(u8 drive) { return Valid(drive) ? unit[drive - 1] : 0; }

// Every register that a call does not name goes in as 0.
platform::Regs Call(u8 function, u8 drive) {
    platform::Regs r{};
    r.ax = static_cast<u16>(function << 8);
    r.dx = Unit(drive);
    return r;
}

void PointAt(platform::Regs& r, const void* p) {
    platform::FarPtr a = platform::Address(p);
    r.ds = a.seg;
    r.si = a.off;
}

bool Carry(const platform::Regs& r) { return (r.flags & kCarry) != 0; }

u8 Status(const platform::Regs& r) { return static_cast<u8>(r.ax >> 8); }

void Probe(u8 drive) {
    len[drive - 1] = 0;
    if (!AskParams(Unit(drive), View(params)) || Get16(View(params), EDD_PARAMS_BLOCK) != kSectorSize) {
        return;
    }
    // A size beyond what a 32-bit sector address reaches is kept at the
    // largest one rather than wrapped to a small drive.
    bool huge = Get32(View(params), EDD_PARAMS_BLOCKS + 4) != 0;
    len[drive - 1] = huge ? 0xFFFFFFFF : Get32(View(params), EDD_PARAMS_BLOCKS);
}

// "drive sector/len count", the start of every diagnostic line.
void WhereLine(CText prefix, u8 drive, u32 sector, u16 count) {
    console::WriteString(prefix);
    WriteDec(drive, 0);
    WriteChar(' ');
    WriteDec(sector, 0);
    WriteChar('/');
    WriteDec(Len(drive), 0);
    WriteChar(' ');
    WriteDec(count, 0);
}

// Whether offset + count whole sectors fit the buffer; says why not.
bool Fits(CText prefix, u8 drive, u32 sector, u16 size, u16 offset, u16 count) {
    u16 whole = size / kSectorSize;
    if (offset <= whole && whole - offset >= count) return true;
    WhereLine(prefix, drive, sector, count);
    WriteChar(' ');
    WriteDec(whole, 0);
    WriteChar(' ');
    WriteDec(offset, 0);
    console::WriteLine();
    return false;
}

// One extended read (42h) or write (43h), after the count and range checks.
bool Transfer(CText err1, CText err2, u8 function, u8 drive, u32 sector,
              u16 count, const u8* address) {
    if (count == 0) return true;
    u32 size = Len(drive);
    if (count > kMaxCount || sector > size || size - sector < count) {
        WhereLine(err1, drive, sector, count);
        console::WriteLine();
        return false;
    }
    Bytes p = View(packet);
    Clear(p);
    p[EDD_PACKET_SIZE] = sizeof packet;
    Put16(p, EDD_PACKET_COUNT, count);
    platform::FarPtr a = platform::Address(address);
    Put16(p, EDD_PACKET_OFFSET, a.off);
    Put16(p, EDD_PACKET_SEGMENT, a.seg);
    Put32(p, EDD_PACKET_LBA, sector);
    platform::Regs r = Call(function, drive);
    PointAt(r, packet);
    platform::DiskService(r);
    u16 moved = Get16(p, EDD_PACKET_COUNT);
    if (!Carry(r) && Status(r) == 0 && moved == count) return true;
    WhereLine(err2, drive, sector, count);
    WriteChar(' ');
    WriteDec(Carry(r) ? 1 : 0, 0);
    WriteChar(' ');
    WriteDec(Status(r), 0);
    WriteChar(' ');
    WriteDec(moved, 0);
    console::WriteLine();
    return false;
}

// The first byte of sector offset in a buffer that Fits has passed: below its
// size, so within 16 bits.
u16 Start(u16 offset) { return static_cast<u16>(offset * kSectorSize); }

}  // namespace

bool AskParams(u8 unit, Bytes out) {
    platform::Regs r{};
    r.ax = 0x4100;
    r.bx = 0x55AA;
    r.dx = unit;
    platform::DiskService(r);
    if (Carry(r) || r.bx != 0xAA55 || (r.cx & 1) == 0) return false;

    Clear(out);
    Put16(out, EDD_PARAMS_SIZE, out.n);
    r = platform::Regs{};
    r.ax = 0x4800;
    r.dx = unit;
    PointAt(r, out.p);
    platform::DiskService(r);
    return !Carry(r) && Status(r) == 0;
}

u32 Sectors(u8 drive) { return Len(drive); }

bool DoRd(u8 drive, u32 sector, u16 count, u8* address) {
    return Transfer(View("BDrvs.DoRd.Err1: "), View("BDrvs.DoRd.Err2: "), 0x42, drive, sector, count, address);
}

bool DoWr(u8 drive, u32 sector, u16 count, const u8* address) {
    return Transfer(View("BDrvs.DoWr.Err1: "), View("BDrvs.DoWr.Err2: "), 0x43, drive, sector, count, address);
}

bool Read(u8 drive, u32 sector, Bytes buf, u16 offset, u16 count) {
    if (count == 0) return true;
    if (!Fits(View("BDrvs.Read.Err: "), drive, sector, buf.n, offset, count)) return false;
    return DoRd(drive, sector, count, buf.p + Start(offset));
}

bool Write(u8 drive, u32 sector, CBytes buf, u16 offset, u16 count) {
    if (count == 0) return true;
    if (!Fits(View("BDrvs.Write.Err: "), drive, sector, buf.n, offset, count)) return false;
    return DoWr(drive, sector, count, buf.p + Start(offset));
}

void Range(u8 drive, CBytes sector, CBytes count) {
    if (!Valid(drive) || sector.n < 4 || count.n < 4) return;
    platform::DiskRange(Unit(drive), Get32(sector, 0), Get32(count, 0));
}

void Init() {
    for (u32& n : len) n = 0;
    for (u8 d = 1; d <= kDrives; ++d) Probe(d);
}

}  // namespace bdrvs
