// What the parts of the Windows layer share: the console side (windows.cpp)
// gives standard error and the checks made before each BIOS call; the disks
// (disks.cpp) are served from image files and physical drives.
#pragma once
#include <windows.h>

namespace win {

// One line on standard error, after standard output: the parts one after
// another, then CR LF: on a console as its characters, elsewhere in UTF-8.
void Complain(const wchar_t* const* parts, int n);

// Before each BIOS call: ends the run when the user has pressed Ctrl-C or
// Ctrl-Break, and lets output that has waited long enough go out.
void Poll();

// Has every unit written to make what it wrote durable, and lets go of the
// volumes locked for it; names on standard error each one that refuses.
void FlushDisks();

}  // namespace win
