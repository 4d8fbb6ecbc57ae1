// Block devices: opened again with O_DIRECT, read-only until the first
// write (see writable.cpp), so that every sector goes to the
// device itself and never waits in the page cache, in the device's own
// sector size. The device may hold written sectors in its cache, as it does
// for a real BIOS; FlushDevice empties that cache before the program ends.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "forms/linux/unit.h"

namespace hostbios {

int AttachDevice(Unit& u, const struct stat& st) {
    int sz = 0;
    uint64_t bytes = 0;
    if (ioctl(u.fd, BLKSSZGET, &sz) < 0 || ioctl(u.fd, BLKGETSIZE64, &bytes) < 0) return errno;
    if (sz <= 0) return EINVAL;
    // An unbound loop device, an empty zram device, a drive without a medium.
    if (bytes < static_cast<uint64_t>(sz)) return ENOMEDIUM;
    int ro = 0;
    if (ioctl(u.fd, BLKROGET, &ro) == 0 && ro != 0) u.drive.readOnly = true;
    int mode = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    int fd = open(u.path, mode | O_DIRECT);
    if (fd < 0 && errno == EINVAL) fd = open(u.path, mode);  // no O_DIRECT here
    struct stat again;
    if (fd >= 0 && (fstat(fd, &again) < 0 || again.st_rdev != st.st_rdev)) {
        close(fd);
        return ENXIO;
    }
    if (fd < 0) return errno;
    close(u.fd);
    u.fd = fd;
    u.device = true;
    u.sectorSize = static_cast<uint32_t>(sz);
    u.sectors = bytes / u.sectorSize;
    return 0;
}

uint8_t WriteDevice(Unit& u, uint64_t lba, const unsigned char* mem) {
    memcpy(u.bounce, mem, u.sectorSize);
    u.written = true;
    return PutSector(u, lba, u.bounce);
}

void CheckSectorSize(Unit& u) {
    int sz = 0;
    if (u.resized || ioctl(u.fd, BLKSSZGET, &sz) < 0 || static_cast<uint32_t>(sz) == u.sectorSize) return;
    u.resized = true;
    char why[sizeof "sector size now 4294967295 bytes, not 4294967295"];
    (void)snprintf(why, sizeof why, "sector size now %d bytes, not %u", sz, u.sectorSize);
    Complain(u, why);
}

void FlushDevice(Unit& u) {
    if (!u.written) return;
    u.written = false;
    if (Retry([&] { return fdatasync(u.fd); }) < 0) Complain(u, strerror(errno));
}

}  // namespace hostbios
