// BOOTX64.EFI, the boot form of the UEFI layer: the firmware starts it from
// the boot disk's EFI/BOOT directory, and it gives the boot prompt on the
// firmware's console. Each line typed is one run of the core; the run's end
// comes back here from however deep in the run it is.
#include "core/start.h"
#include "prompt/prompt.h"
#include "prompt/size.h"
#include "serve/int13.h"
#include "forms/uefi/stack.h"
#include "forms/uefi/uefi.h"

namespace uefi {
namespace {

constexpr u16 kLineRoom = 79 - 9;  // of a row of 80, after "Drive 1: "
constexpr u8 kEndType = 0x7F;

efi::Handle image;
efi::u64 shown;  // the drives that the start text or the drive lines showed last

const efi::DevicePath* PathOf(efi::Handle h) {
    return static_cast<const efi::DevicePath*>(Find(h, efi::kDevicePathGuid));
}

// The bytes of a path before its end node.
u32 PathBytes(const efi::DevicePath* p) {
    const u8* at = reinterpret_cast<const u8*>(p);
    u32 n = 0;
    for (;;) {
        const u8* node = at + n;
        u16 length = static_cast<u16>(node[2] | node[3] << 8);
        if (node[0] == kEndType || length < 4) return n;
        n += length;
    }
}

// Whether the program came from the disk of drive: its device is that disk,
// or a partition whose path goes on from the disk's.
bool CameFrom(const efi::DevicePath* from, const efi::DevicePath* drive) {
    if (!from || !drive) return false;
    u32 n = PathBytes(drive);
    if (PathBytes(from) < n) return false;
    const u8* a = reinterpret_cast<const u8*>(from);
    const u8* b = reinterpret_cast<const u8*>(drive);
    for (u32 i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The path as the firmware writes it (its pool, which the caller frees),
// or none. The full form, not the short one for display, which drops an
// IDE disk's channel and place on it: two disks of one channel would read
// alike.
efi::Char16* PathText(const efi::DevicePath* path) {
    void* p = nullptr;
    if (!path || boot->LocateProtocol(&efi::kDevicePathToTextGuid, nullptr, &p) != efi::kSuccess)
        return nullptr;
    return static_cast<efi::DevicePathToText*>(p)->ConvertDevicePathToText(path, false, true);
}

void SayText(const efi::Char16* text, u32 from, u32 to) {
    for (u32 i = from; i < to; ++i)
        prompt::Put(text[i] >= ' ' && text[i] < 0x7F ? static_cast<u8>(text[i]) : '?');
}

u32 Length(const efi::Char16* text) {
    u32 n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Where text first differs from the nearest of the others whose end is the
// same as its last tail characters, which its line would show alike; 0 for
// none.
u32 Alike(const efi::Char16* text, u32 tail, efi::Char16* const* others, int count) {
    u32 n = Length(text);
    u32 most = 0;
    for (int j = 0; j < count; ++j) {
        const efi::Char16* o = others[j];
        if (o == nullptr || o == text) continue;
        u32 m = Length(o);
        u32 k = 0;
        while (k < tail && k < m && o[m - 1 - k] == text[n - 1 - k]) ++k;
        if (k < tail) continue;
        k = 0;
        while (text[k] != 0 && text[k] == o[k]) ++k;
        if (k > most) most = k;
    }
    return most;
}

// The path's text in room: cut at its start, shown by "...", where it is
// longer, as the last nodes tell disks on one controller apart. Where
// another drive's path has the same end, the node that tells them apart
// (the start before it where that fits) comes first, then "..." and the
// end.
void SayPath(const efi::Char16* text, u32 room, efi::Char16* const* others, int count) {
    if (text == nullptr) {
        prompt::Say("(no device path)");
        return;
    }
    u32 n = Length(text);
    if (n <= room) return SayText(text, 0, n);
    u32 tail = room - 3;
    u32 differs = Alike(text, tail, others, count);
    u32 start = differs;
    u32 end = differs + 1;
    while (start > 0 && text[start - 1] != '/') --start;
    while (end < n && text[end] != '/') ++end;
    if (end < n) ++end;  // and the separator
    u32 from = end + 3 <= room ? 0 : start;
    u32 used = (from > 0 ? 3 : 0) + end - from + 3;
    if (differs == 0 || used > room) {
        prompt::Say("...");
        return SayText(text, n - tail, n);
    }
    if (from > 0) prompt::Say("...");
    SayText(text, from, end);
    prompt::Say("...");
    SayText(text, n - (room - used), n);
}

// Fast-boot firmware starts the drivers of the boot device alone, and a
// disk plugged in later may wait for a connect too: every controller gets
// its drivers, and their children theirs, before the disks are looked for.
void ConnectAll() {
    ForHandles(nullptr, [](efi::Handle h) {
        boot->ConnectController(h, nullptr, nullptr, true);
        return true;
    });
}

// The drives as one hash (FNV-1a) of their device paths, sizes and media
// in order: it changes when a disk comes, goes, moves to another number or
// has another medium.
efi::u64 DriveSet() {
    efi::u64 sum = 0xcbf29ce484222325ull;
    auto add = [&sum](const void* p, u32 n) {
        for (u32 k = 0; k < n; ++k) sum = (sum ^ static_cast<const u8*>(p)[k]) * 0x100000001b3ull;
    };
    Still still;
    for (int i = 0; i < Drives(); ++i) {
        const efi::DevicePath* path = PathOf(DriveHandle(i));
        u32 n = path ? PathBytes(path) : 0;
        add(path, n);
        add(&n, sizeof n);
        auto* io = static_cast<efi::BlockIo*>(Find(DriveHandle(i), efi::kBlockIoGuid));
        if (!io) continue;
        const efi::BlockIoMedia& m = *io->media;
        efi::u64 medium[] = {m.mediaId, m.mediaPresent, m.blockSize, m.lastBlock};
        add(medium, sizeof medium);
    }
    return sum;
}

// What a drive line shows of a drive, taken from the firmware in one Still:
// its path as text, its size (none without a medium), and whether the
// machine started from it.
struct Seen {
    efi::Char16* text;
    prompt::Piece size;
    bool started;
};

Seen Look(efi::Handle drive) {
    Seen seen{};
    Still still;
    const efi::DevicePath* path = PathOf(drive);
    auto* loaded = static_cast<efi::LoadedImage*>(Find(image, efi::kLoadedImageGuid));
    seen.started = loaded && CameFrom(PathOf(loaded->deviceHandle), path);
    seen.text = PathText(path);
    auto* io = static_cast<efi::BlockIo*>(Find(drive, efi::kBlockIoGuid));
    if (io && io->media->mediaPresent)
        prompt::SizeOf(io->media->lastBlock + 1, io->media->blockSize, seen.size);
    return seen;
}

// Whether the line typed may write: the core takes an argument that begins
// with w or s, in either case, for write or sign; the options, their hex
// values and the drive number never begin so.
bool Writes() {
    for (u16 n = 1; n <= platform::ArgCount(); ++n) {
        char first[1] = {0};
        platform::ArgText(n, View(first));
        char c = static_cast<char>(first[0] | 0x20);
        if (c == 'w' || c == 's') return true;
    }
    return false;
}

// The stack of the prompt while a run goes on, its registers on it.
void* runStack;

}  // namespace

}  // namespace uefi

namespace prompt {

const char kFirmware[] = "UEFI";

// One line per drive, so that a user can tell them apart before writing,
// and the drive the machine started from; a line that says so where there
// is none.
void Where() {
    using namespace uefi;
    shown = DriveSet();
    int drives = Drives(), started = -1;
    Seen seen[int13::kUnits];
    efi::Char16* texts[int13::kUnits];
    for (int i = 0; i < drives; ++i) {
        seen[i] = Look(DriveHandle(i));
        texts[i] = seen[i].text;
        if (started < 0 && seen[i].started) started = i;
    }
    for (int i = 0; i < drives; ++i) {
        Say("Drive ");
        Digit(static_cast<u8>(i + 1));
        Say(": ");
        // The path, cut to leave room for the size.
        SayPath(texts[i], kLineRoom - seen[i].size.n, texts, drives);
        Say(seen[i].size);
        Say("\r\n");
    }
    for (int i = 0; i < drives; ++i)
        if (texts[i] != nullptr) boot->FreePool(texts[i]);
    if (drives == 0) Say("No hard disk found.\r\n");
    if (started < 0) {
        Say("Started from a disk that is none of ZEK's drives.\r\n");
        return;
    }
    u8 drive = static_cast<u8>(started + 1);
    Say("Started from drive ");
    Digit(drive);
    Say(".\r\nWriting to drive ");
    Digit(drive);
    Say(" overwrites this boot disk.\r\n");
}

}  // namespace prompt

extern "C" {

// The disks as they are now; when they are others than the drive lines
// showed last, the lines come again before the run, so that no number the
// user reads there is stale. A line that may write was typed for the old
// numbers, which may now name another disk: it does not run.
void zek_run() {
    using namespace uefi;
    ConnectAll();
    Afresh();
    if (DriveSet() != shown) {
        prompt::Where();
        if (Writes()) {
            prompt::Say("The drives have changed: the line was not run.\r\n");
            return;
        }
    }
    RunOnStack(ZekStart, &runStack);
}

// Whatever the run wrote is on its disks before the prompt comes back.
[[noreturn]] void zek_end_run() {
    uefi::FlushDisks(prompt::Say);
    uefi::Unwind(uefi::runStack);
}

// The firmware would restart the machine after five minutes of a boot
// program: the watchdog is stopped.
efi::Status EfiMain(efi::Handle image, efi::SystemTable* system) {
    uefi::image = image;
    uefi::Begin(system, nullptr);
    uefi::boot->SetWatchdogTimer(0, 0, 0, nullptr);
    uefi::ConnectAll();
    ZekBoot();
}
}

// A Ctrl-C ends the run here, before the call, as at the BIOS's gate.
void platform::DiskService(Regs& r) {
    zek_check_break();
    uefi::Serve(r);
}
