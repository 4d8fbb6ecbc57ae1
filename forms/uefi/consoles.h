// The firmware's console devices, as it marks them, and which of them are
// terminals on a serial port (the boot prompt's terminal, term.cpp).
#pragma once
#include "forms/uefi/efi.h"

namespace uefi {

// The handles that carry the firmware's mark of a console device and the
// protocol; at most room of them, into to. How many.
u16 ConsoleDevices(const efi::Guid& mark, const efi::Guid& protocol, efi::Handle* to, u16 room);

// Whether the device's path goes through a UART: a terminal's does, a
// keyboard's or a screen's does not.
bool OnSerialPort(efi::Handle device);

// The serial port that a terminal's path goes through, or nullptr.
efi::Handle PortOf(efi::Handle terminal);

}  // namespace uefi
