// The platform layer of the boot image: the core on the BIOS alone, one run
// per command line typed at the prompt (shell.cpp). Output goes to the
// screen and the serial port; the disk gate is ZEK.COM's, with a check for
// Ctrl-C before each call.
#include "platform/boot/shell.h"
#include "platform/boot/term.h"
#include "platform/dos/realmode.h"
#include "platform/platform.h"

namespace platform {

void Out(const char* p, u16 n) {
    zek_check_break();
    for (u16 i = 0; i < n; ++i) term::Put(static_cast<u8>(p[i]));
}

u16 ArgCount() {
    Text none = {nullptr, 0};
    u16 len;
    bool cut;
    return SplitTail(shell::Tail(), 0, none, len, cut);
}

// There is no program file: argument 0 is empty.
bool ArgText(u16 n, Text t) {
    u16 len = 0;
    bool cut = false;
    if (n != 0) SplitTail(shell::Tail(), n, t, len, cut);
    if (len < t.n) t[len] = 0;
    return !cut;
}

// The run ends, whatever the status: the prompt comes back.
[[noreturn]] void Stop(u8) { zek_end_run(); }

}  // namespace platform
