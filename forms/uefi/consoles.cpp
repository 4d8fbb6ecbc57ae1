#include "forms/uefi/consoles.h"

#include "forms/uefi/uefi.h"

namespace uefi {
namespace {

constexpr u8 kMessaging = 3, kUart = 14, kEndType = 0x7F;

const efi::DevicePath* PathOf(efi::Handle h) {
    return static_cast<const efi::DevicePath*>(Find(h, efi::kDevicePathGuid));
}

bool ThroughUart(const efi::DevicePath* p) {
    const u8* node = reinterpret_cast<const u8*>(p);
    for (;;) {
        u16 length = static_cast<u16>(node[2] | node[3] << 8);
        if (node[0] == kEndType || length < 4) return false;
        if (node[0] == kMessaging && node[1] == kUart) return true;
        node += length;
    }
}

}  // namespace

u16 ConsoleDevices(const efi::Guid& mark, const efi::Guid& protocol, efi::Handle* to, u16 room) {
    u16 count = 0;
    ForHandles(&mark, [&](efi::Handle h) {
        if (Find(h, protocol) != nullptr) to[count++] = h;
        return count < room;
    });
    return count;
}

bool OnSerialPort(efi::Handle device) {
    const efi::DevicePath* path = PathOf(device);
    return path != nullptr && ThroughUart(path);
}

efi::Handle PortOf(efi::Handle terminal) {
    const efi::DevicePath* path = PathOf(terminal);
    efi::Handle port = nullptr;
    if (path == nullptr || !ThroughUart(path) ||
        boot->LocateDevicePath(&efi::kSerialIoGuid, &path, &port) != efi::kSuccess)
        return nullptr;
    return port;
}

}  // namespace uefi
