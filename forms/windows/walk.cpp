// Windows' volumes for volumes::Take: FindFirstVolumeW's list, each volume
// opened and asked which drives its extents lie on, and whether Windows
// runs from it (the volume of its folder) or boots from it (the system
// partition, the EFI one on UEFI PCs).
#include "forms/windows/win.h"

#include <winioctl.h>

#include "forms/windows/volumes.h"

namespace win {

namespace {

constexpr int kMostVolumes = 32;  // held locked, over every drive written
HANDLE held[kMostVolumes];
int locked;

struct Walk {
    HANDLE find;
    bool begun;
    wchar_t windows[MAX_PATH];  // \\?\Volume{...}\ of the Windows folder
    wchar_t boot[MAX_PATH];     // \Device\HarddiskVolumeN booted from
};

void WindowsVolume(Walk& w) {
    wchar_t dir[MAX_PATH], root[MAX_PATH];
    if (!GetSystemWindowsDirectoryW(dir, MAX_PATH) || !GetVolumePathNameW(dir, root, MAX_PATH) ||
        !GetVolumeNameForVolumeMountPointW(root, w.windows, MAX_PATH))
        w.windows[0] = 0;
}

// The system partition's device, as the kernel gives it (no call of
// KERNEL32 does): a counted text, then its characters.
void BootVolume(Walk& w) {
    using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    constexpr ULONG kSystemPartition = 98;
    FARPROC f = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation");
    struct {
        USHORT length, room;
        const wchar_t* text;
        wchar_t chars[MAX_PATH];
    } got;
    ULONG n = 0;
    w.boot[0] = 0;
    if (!f || reinterpret_cast<Query>(reinterpret_cast<void*>(f))(kSystemPartition, &got, sizeof got, &n) != 0) return;
    int k = got.length / sizeof(wchar_t);
    if (k >= MAX_PATH) return;
    __builtin_memcpy(w.boot, got.text, k * sizeof(wchar_t));
    w.boot[k] = 0;
}

HANDLE OpenVolume(const wchar_t* name, DWORD access) {
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The drives a volume's extents lie on, at most room of them; 0 for a
// handle that is no volume.
uint32_t VolumeDisks(HANDLE h, uint32_t* disks, uint32_t room) {
    union {
        VOLUME_DISK_EXTENTS e;
        unsigned char bytes[sizeof(VOLUME_DISK_EXTENTS) + (volumes::kMostExtents - 1) * sizeof(DISK_EXTENT)];
    } ext;
    DWORD got;
    if (!DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &ext, sizeof ext, &got, nullptr))
        return 0;
    uint32_t n = 0;
    for (; n < ext.e.NumberOfDiskExtents && n < room && n < volumes::kMostExtents; ++n)
        disks[n] = ext.e.Extents[n].DiskNumber;
    return n;
}

bool Next(void* self, volumes::Found& v) {
    auto& w = *static_cast<Walk*>(self);
    wchar_t name[MAX_PATH];
    bool more = w.begun ? FindNextVolumeW(w.find, name, MAX_PATH)
                        : (w.find = FindFirstVolumeW(name, MAX_PATH)) != INVALID_HANDLE_VALUE;
    w.begun = true;
    if (!more) {
        if (w.find != INVALID_HANDLE_VALUE) FindVolumeClose(w.find);
        return false;
    }
    v = volumes::Found{};
    v.system = lstrcmpiW(name, w.windows) == 0;
    int n = lstrlenW(name);
    if (n > 0) name[n - 1] = 0;  // the volume itself, not its root folder
    wchar_t device[MAX_PATH];
    if (w.boot[0] && n > 4 && QueryDosDeviceW(name + 4, device, MAX_PATH) && lstrcmpiW(device, w.boot) == 0)
        v.system = true;
    HANDLE h = OpenVolume(name, GENERIC_READ | GENERIC_WRITE);
    // The extents want no right to the volume: one we may not open is known.
    HANDLE asked = h != INVALID_HANDLE_VALUE ? h : OpenVolume(name, 0);
    if (asked != INVALID_HANDLE_VALUE) v.extents = VolumeDisks(asked, v.disks, volumes::kMostExtents);
    if (h == INVALID_HANDLE_VALUE && asked != INVALID_HANDLE_VALUE) CloseHandle(asked);
    v.h = h != INVALID_HANDLE_VALUE ? h : nullptr;
    return true;
}

bool Control(HANDLE v, DWORD code) {
    DWORD got;
    return DeviceIoControl(v, code, nullptr, 0, nullptr, 0, &got, nullptr);
}

bool Lock(void*, volumes::Handle v) { return Control(v, FSCTL_LOCK_VOLUME); }
bool Dismount(void*, volumes::Handle v) { return Control(v, FSCTL_DISMOUNT_VOLUME); }
void Unlock(void*, volumes::Handle v) { Control(v, FSCTL_UNLOCK_VOLUME); }
void Close(void*, volumes::Handle v) { CloseHandle(v); }
void Pause(void*) { Sleep(250); }

volumes::Result TakeVolumes(DWORD disk, HANDLE* into, int room, int& n) {
    Walk w{};
    WindowsVolume(w);
    BootVolume(w);
    const volumes::System s = {&w, Next, Lock, Dismount, Unlock, Close, Pause};
    return volumes::Take(s, disk, into, room, n);
}

}  // namespace

// A device without a disk number holds no volume that Windows mounts.
const wchar_t* TakeDrive(HANDLE drive) {
    DWORD got;
    if (!DeviceIoControl(drive, IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &got, nullptr) &&
        GetLastError() == ERROR_WRITE_PROTECT)
        return kProtected;
    STORAGE_DEVICE_NUMBER disk;
    if (!DeviceIoControl(drive, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &disk, sizeof disk, &got, nullptr))
        return Unknown(GetLastError()) ? nullptr : kInUse;
    int n = 0;
    switch (TakeVolumes(disk.DeviceNumber, held + locked, kMostVolumes - locked, n)) {
        case volumes::kTaken: locked += n; return nullptr;
        case volumes::kSystemDisk: return L"a system disk: Windows runs or boots from it";
        case volumes::kTooMany: return L"it has more volumes than ZEK can lock";
        default: return kInUse;
    }
}

// A volume (\\.\E:, or a name that answers for its extents): ZEK takes
// whole drives, and names the one that holds it.
bool NamesVolume(const wchar_t* name, const wchar_t* path, HANDLE h) {
    uint32_t disk = 0;
    bool known = h && VolumeDisks(h, &disk, 1) > 0;
    bool letter = path[4] != 0 && path[5] == L':' && path[6] == 0;
    if (!known && !letter) return false;
    wchar_t drive[32] = L"\\\\.\\PhysicalDriveN";
    if (known) {
        wchar_t digits[12];
        int k = 0;
        do digits[k++] = static_cast<wchar_t>(L'0' + disk % 10); while ((disk /= 10) != 0);
        for (int i = 0; i < k; ++i) drive[17 + i] = digits[k - 1 - i];
        drive[17 + k] = 0;
    }
    const wchar_t* parts[] = {name, L"=", path, L": a volume, not a drive: name its drive, ", drive};
    Complain(parts, 5);
    return true;
}

// Closing a volume unlocks it; Windows mounts it again when it is next used.
void LetGoVolumes() {
    while (locked > 0) CloseHandle(held[--locked]);
}

}  // namespace win
