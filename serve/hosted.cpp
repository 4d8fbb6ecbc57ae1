// The disk calls of the core on the forms that run under a system (Linux,
// Windows): served from the units, with the progress line on standard
// error looked at after each.
#include "core/platform.h"
#include "serve/progress.h"
#include "serve/units.h"

namespace platform {

void DiskService(Regs& r) {
    bool transfer = int13::Transfers(r);
    units::Serve(r);
    bool failed = transfer && (r.flags & 1) != 0;
    if (progress::Due() || failed) progress::At(int13::Sector(r), failed);
}

void DiskRange(u8 unit, u32 first, u32 count) {
    units::Range(unit, first, count);
    progress::Range(unit, first, count);
}

}  // namespace platform
