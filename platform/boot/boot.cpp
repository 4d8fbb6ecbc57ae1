// The BIOS form of the boot prompt (platform/prompt): where the machine
// started, from the unit the BIOS booted.
#include "platform/prompt/prompt.h"

extern "C" {
// The BIOS unit the machine booted from, as the start code found it.
extern u8 zek_boot_unit;
}

namespace prompt {

const char kFirmware[] = "the BIOS";

void Where() {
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
