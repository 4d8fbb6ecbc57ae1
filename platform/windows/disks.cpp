// INT 13h with the fixed-disk extensions over image files and physical
// drives, served by platform/softbios/int13. ZEK_DISK1 to ZEK_DISK8 name
// units 80h to 87h; without any of them, the units are \\.\PhysicalDrive0
// to 7. Reads come through one window read ahead, which follows the unit
// last read.
//
// A physical drive is read and written unbuffered, so every transfer is
// whole sectors, at a sector's offset, from a buffer aligned to the sector
// (the window's room, which carries the sectors written too). Windows
// refuses raw writes inside a mounted volume: before the first write every
// volume on the drive is locked and dismounted, and held so to the end.
#include "platform/windows/win.h"

#include <winioctl.h>

#include "platform/platform.h"
#include "platform/softbios/int13.h"

namespace win {

namespace {

using namespace int13;

constexpr u32 kWindowBytes = 1 << 20;
constexpr u32 kImageBlock = 512;
constexpr int kMostVolumes = 32;  // held locked, over every drive written
constexpr DWORD kPathChars = 512;

const wchar_t kNoDisk[] = L"not a disk image or physical drive";
const wchar_t kNoAdmin[] = L"access denied: run ZEK as administrator";
const wchar_t kInUse[] = L"a volume on it is in use and cannot be locked";

struct Unit {
    Drive drive;
    HANDLE h;
    bool present;
    bool device;     // a physical drive, not an image file
    bool noWrite;    // writes are refused, for why
    bool noRead;     // opened only to be listed: reads are refused too
    bool written;    // since it was last flushed
    bool locked;     // its volumes, before the first write
    bool said;       // why it refuses has been said
    const wchar_t* why;
    u32 blockSize;
    ULONGLONG blocks;  // as found when attached
    wchar_t name[sizeof "ZEK_DISK1"];
    wchar_t path[kPathChars];
    DWORD failed;  // the last error of the medium
};

Unit units[kUnits];
Drive* served[kUnits];
bool attached;

// The units share the one window, which carries every block they move.
alignas(4096) unsigned char window[kWindowBytes];
prefetch::Window held;

HANDLE volumes[kMostVolumes];
int locked;

void Say(const Unit& u, const wchar_t* why) {
    const wchar_t* parts[] = {u.name, L"=", u.path, L": ", why};
    Complain(parts, 5);
}

// Windows' own words for err, without the full stop and line end.
const wchar_t* SystemText(DWORD err) {
    static wchar_t text[200];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    auto trailing = [](wchar_t c) { return c == L'\r' || c == L'\n' || c == L'.' || c == L' ' || c == 0x3002; };
    while (n > 0 && trailing(text[n - 1])) --n;
    text[n] = 0;
    return n > 0 ? text : kNoDisk;
}

bool Device(const wchar_t* path) {
    return path[0] == L'\\' && path[1] == L'\\' && path[2] == L'.' && path[3] == L'\\';
}

HANDLE Open(const wchar_t* path, DWORD access, DWORD flags) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

bool ImageSize(const Unit& u, ULONGLONG& blocks);

// The error of a query that the device does not know, as wine's devices
// answer every disk query.
bool Unknown(DWORD err) { return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION; }

// A drive's size and sector size. Either query wants no more than the right
// to list the drive; the length wants the right to read it too, and is
// taken when it is there. A drive whose sectors are not 512 bytes is listed
// with 0, as the BIOS does. A device that knows no disk query but has a
// length as a file has (wine's drives, linked to images) is one of 512-byte
// sectors.
bool DriveSize(Unit& u) {
    DISK_GEOMETRY_EX g;
    DWORD got;
    if (!DeviceIoControl(u.h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &g, sizeof g, &got, nullptr)) {
        u.blockSize = kImageBlock;
        return Unknown(GetLastError()) && ImageSize(u, u.blocks) && u.blocks > 0;
    }
    ULONGLONG bytes = g.DiskSize.QuadPart;
    GET_LENGTH_INFORMATION length;
    if (!u.noRead && DeviceIoControl(u.h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                                     &got, nullptr))
        bytes = length.Length.QuadPart;
    u.blockSize = g.Geometry.BytesPerSector;
    u.blocks = u.blockSize == kImageBlock ? bytes / u.blockSize : 0;
    return u.blockSize != 0 && u.blockSize <= kWindowBytes && kWindowBytes % u.blockSize == 0;
}

bool ImageSize(const Unit& u, ULONGLONG& blocks) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(u.h, &size)) return false;
    blocks = size.QuadPart / kImageBlock;
    return true;
}

// Every volume on the drive, locked and dismounted. A volume that we may not
// open cannot be looked at; Windows then refuses the writes inside it.
bool LockVolumes(const Unit& u) {
    STORAGE_DEVICE_NUMBER disk;
    DWORD got;
    // A device without a disk number holds no volume that Windows mounts.
    if (!DeviceIoControl(u.h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &disk, sizeof disk, &got, nullptr))
        return Unknown(GetLastError());
    wchar_t name[MAX_PATH];
    HANDLE find = FindFirstVolumeW(name, MAX_PATH);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool ok = true;
    do {
        int n = lstrlenW(name);
        if (n > 0) name[n - 1] = 0;  // the volume itself, not its root folder
        HANDLE v = Open(name, GENERIC_READ | GENERIC_WRITE, 0);
        if (v == INVALID_HANDLE_VALUE) continue;
        union {
            VOLUME_DISK_EXTENTS e;
            unsigned char room[sizeof(VOLUME_DISK_EXTENTS) + 7 * sizeof(DISK_EXTENT)];
        } ext;
        bool ours = false;
        if (DeviceIoControl(v, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &ext, sizeof ext, &got, nullptr)) {
            for (DWORD i = 0; i < ext.e.NumberOfDiskExtents && i < 8; ++i)
                ours = ours || ext.e.Extents[i].DiskNumber == disk.DeviceNumber;
        }
        if (ours && locked < kMostVolumes &&
            DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr) &&
            DeviceIoControl(v, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr)) {
            volumes[locked++] = v;
            continue;
        }
        ok = ok && !ours;
        CloseHandle(v);
    } while (FindNextVolumeW(find, name, MAX_PATH));
    FindVolumeClose(find);
    return ok;
}

// One transfer at a block's offset. An unbuffered drive refuses anything
// else; the check holds for images too, so that a fault shows on any disk.
bool Move(Unit& u, ULONGLONG lba, unsigned char* buf, DWORD bytes, bool write) {
    auto at = reinterpret_cast<ULONG_PTR>(buf);
    if (at % u.blockSize != 0 || bytes % u.blockSize != 0) {
        u.failed = ERROR_INVALID_PARAMETER;
        return false;
    }
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(lba * u.blockSize);
    DWORD done = 0;
    bool ok = SetFilePointerEx(u.h, offset, nullptr, FILE_BEGIN) &&
              (write ? WriteFile(u.h, buf, bytes, &done, nullptr) : ReadFile(u.h, buf, bytes, &done, nullptr));
    u.failed = ok ? (done == bytes ? 0 : ERROR_HANDLE_EOF) : GetLastError();
    return u.failed == 0;
}

u8 StatusOf(DWORD err) {
    switch (err) {
        case 0: return kOk;
        case ERROR_WRITE_PROTECT:
        case ERROR_ACCESS_DENIED: return kWriteProtected;
        case ERROR_NOT_READY: return kNotReady;
        case ERROR_NO_MEDIA_IN_DRIVE: return kNoMedia;
        case ERROR_MEDIA_CHANGED: return kMediaChanged;
        case ERROR_SEM_TIMEOUT: return kTimeout;
        default: return kDeviceError;
    }
}

// Refuses what the unit cannot do, saying why once.
u8 Refuse(Unit& u, const wchar_t* why, u8 status) {
    if (!u.said) Say(u, why);
    u.said = true;
    return status;
}

uint32_t ReadMedium(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    auto& u = *static_cast<Unit*>(self);
    if (u.noRead) {
        Refuse(u, kNoAdmin, kDeviceError);
        return 0;
    }
    return Move(u, lba, buf, n * u.blockSize, false) ? n : 0;
}

// What an image holds now, no more than when it was attached: one cut
// short since has lost its tail.
uint64_t Blocks(void* self) {
    auto& u = *static_cast<Unit*>(self);
    ULONGLONG now;
    if (u.device || !ImageSize(u, now)) return u.blocks;
    return now < u.blocks ? now : u.blocks;
}

// Before the first write to a drive, its volumes are locked; a unit that
// cannot be written is write-protected from then on, which is said once.
u8 WriteMedium(void* self, uint64_t lba, const unsigned char* mem) {
    auto& u = *static_cast<Unit*>(self);
    if (u.device && !u.noWrite && !u.locked) {
        u.locked = LockVolumes(u);
        if (!u.locked) {
            u.noWrite = true;
            u.why = kInUse;
        }
    }
    if (u.noWrite) {
        u.drive.readOnly = true;
        return Refuse(u, u.why, kWriteProtected);
    }
    u.written = true;
    // A write past the end of an image cut short would make it longer:
    // none is made, and one that the cut overtook fails.
    ULONGLONG before = Blocks(&u);
    if (lba >= before) return kDeviceError;
    // The server has let go of what the window held.
    __builtin_memcpy(window, mem, u.blockSize);
    if (!Move(u, lba, window, u.blockSize, true)) return StatusOf(u.failed);
    return Blocks(&u) < before ? kDeviceError : kOk;
}

// What cannot be written is still served, write-protected, and what cannot
// be read is still listed; why is said at the first write or read.
void Attach(Unit& u, bool named) {
    u.device = Device(u.path);
    DWORD flags = u.device ? FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH : FILE_FLAG_WRITE_THROUGH;
    u.h = Open(u.path, GENERIC_READ | GENERIC_WRITE, flags);
    DWORD err = u.h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT || err == ERROR_SHARING_VIOLATION) {
        u.noWrite = true;
        u.why = err == ERROR_WRITE_PROTECT   ? L"the medium is write-protected"
                : err == ERROR_SHARING_VIOLATION && !u.device ? L"the file is in use by another program"
                : !u.device                ? L"access denied"
                : err == ERROR_ACCESS_DENIED ? kNoAdmin : kInUse;
        u.h = Open(u.path, GENERIC_READ, flags);
        if (u.h == INVALID_HANDLE_VALUE && u.device && GetLastError() == ERROR_ACCESS_DENIED) {
            u.h = Open(u.path, 0, flags);
            u.noRead = true;
        }
    }
    if (u.h == INVALID_HANDLE_VALUE) {
        // A drive not named is one that this PC does not have.
        if (named) Say(u, SystemText(GetLastError()));
        return;
    }
    bool sized = u.device ? DriveSize(u) : (u.blockSize = kImageBlock, ImageSize(u, u.blocks));
    if (!sized) {
        if (named) Say(u, kNoDisk);
        CloseHandle(u.h);
        return;
    }
    u.present = true;
    u.drive = {{&u, ReadMedium, u.blockSize, u.blocks}, false, WriteMedium, Blocks, &held,
               kWindowBytes / u.blockSize, kOk};
}

// The value of ZEK_DISKn in the environment block env, whatever it holds,
// empty included; nullptr when it is not set. Names are the same in either
// case, as Windows takes them.
const wchar_t* Setting(const wchar_t* env, const wchar_t* name) {
    for (; *env; env += lstrlenW(env) + 1) {
        int k = 0;
        while (name[k] && (env[k] == name[k] || (env[k] >= L'a' && env[k] - (L'a' - L'A') == name[k]))) ++k;
        if (!name[k] && env[k] == L'=') return env + k + 1;
    }
    return nullptr;
}

// The path a setting names: one pair of quotes around it, as a Command
// Prompt's set leaves them, is dropped. FALSE when it does not fit.
bool TakePath(Unit& u, const wchar_t* value) {
    int n = lstrlenW(value);
    if (n >= 2 && value[0] == L'"' && value[n - 1] == L'"') ++value, n -= 2;
    if (n >= static_cast<int>(kPathChars)) return false;
    __builtin_memcpy(u.path, value, n * sizeof(wchar_t));
    u.path[n] = 0;
    return true;
}

// Once any ZEK_DISKn is set, whatever its value, the drives are the ones
// named and no other: a name that is too long or opens nothing is a drive
// absent, said on standard error.
void AttachAll() {
    attached = true;
    prefetch::Init(held, window, 1);
    wchar_t* env = GetEnvironmentStringsW();
    bool named = false;
    for (int i = 0; i < kUnits; ++i) {
        Unit& u = units[i];
        u = Unit{};
        lstrcpyW(u.name, L"ZEK_DISK1");
        u.name[8] = static_cast<wchar_t>(L'1' + i);
        const wchar_t* value = env ? Setting(env, u.name) : nullptr;
        if (!value) continue;
        named = true;
        if (TakePath(u, value)) {
            Attach(u, true);
        } else {
            const wchar_t* parts[] = {u.name, L": the name is too long (more than 511 characters)"};
            Complain(parts, 2);
        }
    }
    if (env) FreeEnvironmentStringsW(env);
    for (int i = 0; i < kUnits && !named; ++i) {
        lstrcpyW(units[i].path, L"\\\\.\\PhysicalDrive0");
        units[i].path[17] = static_cast<wchar_t>(L'0' + i);
        Attach(units[i], false);
    }
    for (int i = 0; i < kUnits; ++i) served[i] = units[i].present ? &units[i].drive : nullptr;
}

}  // namespace

void FlushDisks() {
    for (Unit& u : units) {
        if (!u.present || !u.written) continue;
        u.written = false;
        if (!FlushFileBuffers(u.h)) Say(u, L"flush failed: what was written may not all be on it");
    }
    while (locked > 0) CloseHandle(volumes[--locked]);
}

}  // namespace win

namespace platform {

void DiskService(Regs& r) {
    win::Poll();
    if (!win::attached) win::AttachAll();
    int13::Serve(r, win::served);
}

void DiskRange(u8 unit, u32 first, u32 count) {
    if (!win::attached) win::AttachAll();
    int13::Range(win::served, unit, first, count);
}

}  // namespace platform
