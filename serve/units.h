// The units 80h to 87h of the disk services that ZEK serves itself (the
// Linux, UEFI and Windows forms): one table, filled at the first call from
// the media that the form finds, and the calls of the core handed over it
// to the INT 13h server. A form gives how it finds its media and flushes
// them; each medium gives its size and block moves as an int13::Drive, and
// fails a transfer with the status of a medium changed or gone.
#pragma once
#include "serve/int13.h"

namespace units {

// A window's room: the most that one trip of the read-ahead reads.
constexpr uint32_t kWindowBytes = 1 << 20;

// What the table asks of its form.
struct Form {
    // Finds the media, and Puts each one found at its unit.
    void (*attach)();
    // Before a call that moves sectors; nullptr: nothing to do.
    void (*moving)();
    // Has the medium of unit 80h + index (self) write what it holds in its
    // cache, and say so when it refuses; nullptr: nothing to flush.
    void (*flush)(int index, void* self);
};

// The table empty, to be filled through form at the next call.
void Init(const Form& form);

// Unit 80h + index is served from d from now on (nullptr: none there).
void Put(int index, int13::Drive* d);

// Forgets every unit and what was read ahead: the next call finds them
// afresh.
void Afresh();

// Finds the units, unless they were found since Init or Afresh.
void Attach();

// The BIOS call in the registers, on the units.
void Serve(platform::Regs& r);

// The reads of unit from now on go through count blocks from first on.
void Range(u8 unit, u32 first, u32 count);

// Each unit found flushes its medium, in the order of the units.
void Flush();

// The blocks of a window for media of blockSize bytes; 0 when none fits.
inline uint32_t Room(uint32_t blockSize) { return blockSize != 0 ? kWindowBytes / blockSize : 0; }

// One window that all the units of a form share: it follows the unit last
// read, and carries every block they move (a write's too, once forgotten).
// Aligned to a page, as every medium's transfers want.
struct SharedWindow {
    alignas(4096) unsigned char bytes[kWindowBytes];
    prefetch::Window window;
};

// The window empty, holding no unit's blocks.
inline void Empty(SharedWindow& w) { prefetch::Init(w.window, w.bytes, 1); }

// The setting that names unit 80h + index, "ZEK_DISK1" to "ZEK_DISK8", in
// the form's characters.
constexpr char kSetting[] = "ZEK_DISK1";
template <class C>
void SettingOf(int index, C (&name)[sizeof kSetting]) {
    for (unsigned i = 0; i < sizeof kSetting; ++i) name[i] = static_cast<C>(kSetting[i]);
    name[sizeof kSetting - 2] = static_cast<C>('1' + index);
}

}  // namespace units
