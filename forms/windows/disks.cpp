// INT 13h with the fixed-disk extensions over image files and physical
// drives, served by serve/int13. ZEK_DISK1 to ZEK_DISK8 name
// units 80h to 87h; without any of them, the units are \\.\PhysicalDrive0
// to 7. Reads come through one window read ahead, which follows the unit
// last read.
//
// A physical drive is read and written unbuffered, so every transfer is
// whole sectors, at a sector's offset, from a buffer aligned to the sector
// (the window's room, which carries the sectors written too). Windows
// refuses raw writes inside a mounted volume: before the first write every
// volume on the drive is locked and dismounted, and held so to the end
// (walk.cpp).
#include "forms/windows/win.h"

#include <winioctl.h>

#include "core/platform.h"
#include "serve/progress.h"
#include "serve/int13.h"

namespace win {

namespace {

using namespace int13;

constexpr u32 kWindowBytes = 1 << 20;
constexpr u32 kImageBlock = 512;
constexpr DWORD kPathChars = 512;

const wchar_t kNoDisk[] = L"not a disk image or physical drive";
const wchar_t kNoAdmin[] = L"access denied: run ZEK as administrator";
const wchar_t kPolicy[] = L"access denied for writing: a policy forbids writes to this drive";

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
bool awake;  // the PC is kept from sleeping

// The units share the one window, which carries every block they move.
alignas(4096) unsigned char window[kWindowBytes];
prefetch::Window held;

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
        u.failed = GetLastError();
        u.blockSize = kImageBlock;
        return Unknown(u.failed) && ImageSize(u, u.blocks) && u.blocks > 0;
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

// What a transfer that failed with err earns; access denied is a refusal
// of writes alone.
u8 StatusOf(DWORD err, bool write) {
    switch (err) {
        case ERROR_WRITE_PROTECT: return kWriteProtected;
        case ERROR_ACCESS_DENIED: return write ? kWriteProtected : kDeviceError;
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

// A drive opened only to be listed fails its reads as any other: no byte
// but the medium's is given as read.
uint32_t ReadMedium(void* self, uint64_t lba, uint32_t n, unsigned char* buf) {
    auto& u = *static_cast<Unit*>(self);
    if (Move(u, lba, buf, n * u.blockSize, false)) return n;
    if (u.noRead) Refuse(u, kNoAdmin, kDeviceError);
    u.drive.failed = StatusOf(u.failed, false);
    return 0;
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
        u.why = TakeDrive(u.h);
        u.locked = u.why == nullptr;
        u.noWrite = !u.locked;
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
    if (!Move(u, lba, window, u.blockSize, true)) return StatusOf(u.failed, true);
    return Blocks(&u) < before ? kDeviceError : kOk;
}

// What cannot be written is still served, write-protected, and what cannot
// be read is still listed; why is said at the first write or read.
void Attach(Unit& u, bool named) {
    u.device = Device(u.path);
    if (u.device && NamesVolume(u.name, u.path, nullptr)) return;
    DWORD flags = u.device ? FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH : 0;
    u.h = Open(u.path, GENERIC_READ | GENERIC_WRITE, flags);
    DWORD err = u.h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT || err == ERROR_SHARING_VIOLATION) {
        u.noWrite = true;
        u.why = err == ERROR_WRITE_PROTECT   ? kProtected
                : err == ERROR_SHARING_VIOLATION && !u.device ? L"the file is in use by another program"
                : !u.device                ? L"access denied"
                : err == ERROR_ACCESS_DENIED ? kNoAdmin : kInUse;
        u.h = Open(u.path, GENERIC_READ, flags);
        if (u.h == INVALID_HANDLE_VALUE && u.device && GetLastError() == ERROR_ACCESS_DENIED) {
            u.h = Open(u.path, 0, flags);
            u.noRead = true;
        } else if (u.h != INVALID_HANDLE_VALUE && u.device && err == ERROR_ACCESS_DENIED) {
            u.why = kPolicy;  // only administrators may read a drive
        }
    }
    if (u.h == INVALID_HANDLE_VALUE) {
        // A drive not named is one that this PC does not have.
        if (named) Say(u, SystemText(GetLastError()));
        return;
    }
    if (u.device && NamesVolume(u.name, u.path, u.h)) {
        CloseHandle(u.h);
        return;
    }
    bool sized = u.device ? DriveSize(u) : (u.blockSize = kImageBlock, ImageSize(u, u.blocks));
    if (!sized) {
        // An empty card reader's slot answers so.
        bool empty = u.failed == ERROR_NOT_READY || u.failed == ERROR_NO_MEDIA_IN_DRIVE;
        if (named) Say(u, empty ? L"no medium" : kNoDisk);
        CloseHandle(u.h);
        return;
    }
    u.present = true;
    u.drive = {{&u, ReadMedium, u.blockSize, u.blocks}, false, WriteMedium, Blocks, &held,
               kWindowBytes / u.blockSize, kOk};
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

// A drive's cache is written to its medium at every end; an image is left
// in the file system's cache, as on Linux, which Windows writes back itself.
void FlushDisks() {
    for (Unit& u : units) {
        if (!u.present || !u.written || !u.device) continue;
        u.written = false;
        if (!FlushFileBuffers(u.h)) Say(u, L"flush failed: what was written may not all be on it");
    }
    LetGoVolumes();
    if (awake) SetThreadExecutionState(ES_CONTINUOUS);
}

}  // namespace win

namespace platform {

// A whole stick takes hours: the PC stays awake from the first transfer to
// the end of the run, where FlushDisks lets it sleep again.
void DiskService(Regs& r) {
    win::Poll();
    if (!win::attached) win::AttachAll();
    bool transfer = int13::Transfers(r);
    if (!win::awake && transfer) {
        win::awake = true;
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    }
    int13::Serve(r, win::served);
    bool failed = transfer && (r.flags & 1) != 0;
    if (progress::Due() || failed) progress::At(int13::Sector(r), failed);
}

void DiskRange(u8 unit, u32 first, u32 count) {
    if (!win::attached) win::AttachAll();
    int13::Range(win::served, unit, first, count);
    progress::Range(unit, first, count);
}

}  // namespace platform
