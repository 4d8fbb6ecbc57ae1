// The BIOS form of the boot prompt (prompt/): the hard disks as the
// BIOS gives them, and where the machine started, from the unit the BIOS
// booted.
#include "core/bdrvs.h"
#include "forms/biosboot/drives.h"
#include "base/edd.h"
#include "prompt/prompt.h"

extern "C" {
// The BIOS unit the machine booted from, as the start code found it.
extern u8 zek_boot_unit;
}

namespace prompt {
namespace {

constexpr u8 kFirstUnit = 0x80, kUnits = 8;
constexpr u16 kLineRoom = 79 - 17;  // of a row of 80, after "Drive 1: unit 80h"

// 48h's buffer as extensions 3.0 fill it.
u8 params[EDD_PARAMS_BYTES3];

// "Drive 1: unit 80h, PCI ATA, 2880 sectors, 1.4 MiB" for each hard disk
// the BIOS has, so that a user can tell them apart before writing; a line
// that says so where it has none.
void SayDrives() {
    bool any = false;
    for (u8 i = 0; i < kUnits; ++i) {
        u8 unit = static_cast<u8>(kFirstUnit + i);
        // Asked as ZEK's drives are, so that the lines name the same drives.
        if (!bdrvs::AskParams(unit, View(params))) continue;
        Piece line{};
        drives::Describe(View(params), kLineRoom, line);
        Say("Drive ");
        Digit(static_cast<u8>(i + 1));
        Say(": unit ");
        Hex2(unit);
        Put('h');
        Say(line);
        Say("\r\n");
        any = true;
    }
    if (!any) Say("No hard disk found.\r\n");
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
