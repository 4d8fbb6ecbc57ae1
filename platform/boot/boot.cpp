// The BIOS form of the boot prompt (platform/prompt): the hard disks as the
// BIOS gives them, and where the machine started, from the unit the BIOS
// booted.
#include "platform/boot/drives.h"
#include "platform/edd.h"
#include "platform/platform.h"
#include "platform/prompt/prompt.h"

extern "C" {
// The BIOS unit the machine booted from, as the start code found it.
extern u8 zek_boot_unit;
}

namespace prompt {
namespace {

constexpr u8 kFirstUnit = 0x80, kUnits = 8;
constexpr u16 kCarry = 1;
constexpr u16 kLineRoom = 79 - 17;  // of a row of 80, after "Drive 1: unit 80h"

u8 params[EDD_PARAMS_BYTES3];

bool Carry(const platform::Regs& r) { return (r.flags & kCarry) != 0; }

// 48h's buffer for unit, as extensions 3.0 fill it, in params: false where
// 41h finds no extensions there (as ZEK's drives need them) or 48h fails.
bool AskBios(u8 unit) {
    platform::Regs r{};
    r.ax = 0x4100;
    r.bx = 0x55AA;
    r.dx = unit;
    platform::DiskService(r);
    if (Carry(r) || r.bx != 0xAA55 || (r.cx & 1) == 0) return false;
    for (u8& b : params) b = 0;
    params[EDD_PARAMS_SIZE] = sizeof params;
    platform::FarPtr at = platform::Address(params);
    r = platform::Regs{};
    r.ax = 0x4800;
    r.dx = unit;
    r.ds = at.seg;
    r.si = at.off;
    platform::DiskService(r);
    return !Carry(r) && (r.ax >> 8) == 0;
}

// "Drive 1: unit 80h, PCI ATA, 2880 sectors, 1.4 MiB" for each hard disk
// the BIOS has, so that a user can tell them apart before writing.
void SayDrives() {
    for (u8 i = 0; i < kUnits; ++i) {
        u8 unit = static_cast<u8>(kFirstUnit + i);
        if (!AskBios(unit)) continue;
        Piece line{};
        drives::Describe(View(params), kLineRoom, line);
        Say("Drive ");
        Digit(static_cast<u8>(i + 1));
        Say(": unit ");
        Hex2(unit);
        Put('h');
        Say(line);
        Say("\r\n");
    }
}

}  // namespace

const char kFirmware[] = "the BIOS";

void Where() {
    SayDrives();
    u8 unit = zek_boot_unit;
    if (unit >= 0x80 && unit <= 0x87) {
        u8 drive = static_cast<u8>(unit - 0x7F);
        Say("Started from hard disk unit ");
        Hex2(unit);
        Say("h: that is drive ");
        Digit(drive);
        Say(" for ZEK.\r\nWriting to drive ");
        Digit(drive);
        Say(" overwrites this boot disk.\r\n");
    } else {
        Say(unit < 0x80 ? "Started from floppy unit " : "Started from unit ");
        Hex2(unit);
        Say("h.\r\n");
    }
}

}  // namespace prompt
