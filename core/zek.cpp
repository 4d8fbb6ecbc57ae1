#include "core/zek.h"

#include "core/config.h"
#include "core/bdrvs.h"
#include "core/lc.h"
#include "core/console.h"

namespace zek {
namespace {

using console::WriteDec;
using console::WriteLine;
using console::WriteString;

u8 buf[bdrvs::kSectorSize];
u8 drive;

void FillBytes(Bytes a, u8 v) {
    for (u16 i = 0; i < a.n; ++i) a[i] = v;
}

// n is at least 1 and at most the length of p; the pattern never reaches
// past p whatever it is handed.
void FillPattern(Bytes a, CBytes p, u16 n) {
    if (n > p.n) n = p.n;
    if (n == 0) return;
    for (u16 i = 0; i < a.n; ++i) a[i] = p[i % n];
}

void CopyBytes(Bytes a, CBytes b) {
    for (u16 i = 0; i < a.n && i < b.n; ++i) a[i] = b[i];
}

void SectorText(Text text, CBytes n) {
    if (lc::NumToHex(text, n)) return;
    text[0] = '?';
    if (text.n > 1) text[1] = '\0';
}

// Each byte as a blank and two hex digits; the line is handed to the
// console in one piece, as a dump line is written for every sector read.

void DumpBytes(CBytes a, u16 n) {
    char text[3 * 16];
    u16 k = 0;
    for (u16 i = 0; i < n && i < a.n && i < 16; ++i) {
        text[k++] = ' ';
        text[k++] = lc::DigitChar(static_cast<u8>(a[i] >> 4));
        text[k++] = lc::DigitChar(static_cast<u8>(a[i] & 15));
    }
    console::WriteChars({text, k});
}

void ShowDrive(u8 d) {
    WriteString(View("Drive "));
    WriteDec(d, 1);
    WriteString(View(" len "));
    u32 n = bdrvs::Sectors(d);
    WriteDec(n, 1);
    WriteString(View(" = "));
    console::WriteHex(n, 1);
    console::WriteChar('H');
    WriteLine();
}

void ListDrives() {
    if (drive != 0) {
        ShowDrive(drive);
        return;
    }
    for (u8 d = 1; d <= bdrvs::kDrives; ++d) ShowDrive(d);
}

// The drive exists for the transfer actions; says so when it does not.
bool Exists() {
    if (drive != 0 && bdrvs::Sectors(drive) != 0) return true;
    WriteString(View("Drive "));
    WriteDec(drive, 1);
    WriteString(View(" does not exist"));
    WriteLine();
    return false;
}

// The sector address as a 32-bit number, as the disk layer takes it.
u32 Address(CBytes sector) {
    return static_cast<u32>(sector[0]) | static_cast<u32>(sector[1]) << 8 |
           static_cast<u32>(sector[2]) << 16 | static_cast<u32>(sector[3]) << 24;
}

void ErrorLine(CText what, CBytes sector) {
    char text[16];
    SectorText(View(text), sector);
    WriteString(what);
    WriteDec(drive, 1);
    WriteString(View(" at sector "));
    WriteString(View(text));
    WriteLine();
}

// The sectors of the range, one at a time: beg to beg + cnt - 1. The
// platform is told the range before its first transfer.
struct Range {
    u8 sector[4];
    u8 left[4];
};

Range Start() {
    bdrvs::Range(drive, View(config::data.beg), View(config::data.cnt));
    Range r{};
    CopyBytes(View(r.sector), View(config::data.beg));
    CopyBytes(View(r.left), View(config::data.cnt));
    return r;
}

bool More(Range& r) {
    static const u8 zero[4] = {};
    return lc::Compare(View(r.left), View(zero)) > 0;
}

void Step(Range& r) {
    lc::Inc(View(r.sector));
    lc::Dec(View(r.left));
}

// The sector's address, a colon and its first 16 bytes.
void DumpLine(CBytes sector) {
    char text[16];
    SectorText(View(text), sector);
    WriteString(View(text));
    console::WriteChar(':');
    DumpBytes(View(buf), 16);
    WriteLine();
}

void ReadSectors() {
    if (!Exists()) return;
    for (Range r = Start(); More(r); Step(r)) {
        if (!bdrvs::Read(drive, Address(View(r.sector)), View(buf), 0, 1)) {
            ErrorLine(View("Read error for drive "), View(r.sector));
            return;
        }
        if (config::data.vrb >= 1) DumpLine(View(r.sector));
    }
}

// Writes buf to every sector of the range; sign puts each address first.
void WriteRange(bool sign) {
    Range r = Start();
    for (; More(r); Step(r)) {
        if (sign) CopyBytes(View(buf), View(r.sector));
        if (!bdrvs::Write(drive, Address(View(r.sector)), View(buf), 0, 1)) {
            ErrorLine(View("Write error for drive "), View(r.sector));
            return;
        }
        if (config::data.vrb >= 1) console::WriteChar('.');
    }
    if (config::data.vrb >= 1) WriteLine();
}

void WriteSectors() {
    if (!Exists()) return;
    FillPattern(View(buf), View(config::data.val), config::data.wid);
    WriteRange(false);
}

void SignSectors() {
    if (!Exists()) return;
    FillBytes(View(buf), 0);
    WriteRange(true);
}

}  // namespace

void Init() {
    FillBytes(View(buf), 0);
    if (config::data.drv > bdrvs::kDrives) {
        WriteString(View("Invalid drive number "));
        WriteDec(config::data.drv, 1);
        WriteLine();
        return;
    }
    drive = config::data.drv;
    switch (config::data.act) {
        case config::kNone: ListDrives(); break;
        case config::kRead: ReadSectors(); break;
        case config::kWrite: WriteSectors(); break;
        case config::kSign: SignSectors(); break;
        default:
            WriteString(View("Action not implemented"));
            WriteLine();
    }
}

}  // namespace zek
