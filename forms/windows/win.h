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

// Has every drive written write its cache to the medium, and lets go of
// the volumes locked for it; names on standard error each one that refuses.
void FlushDisks();

// The error of a query that the device does not know, as wine's devices
// answer every disk query.
inline bool Unknown(DWORD err) { return err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION; }

inline constexpr wchar_t kInUse[] = L"a volume on it is in use and cannot be locked";
inline constexpr wchar_t kProtected[] = L"the medium is write-protected";

// Before the first write to a drive: nullptr when it may be written, its
// volumes taken and held to the end, else why not (walk.cpp).
const wchar_t* TakeDrive(HANDLE drive);

// Lets go of every volume taken.
void LetGoVolumes();

// A name of a volume, in place of a drive: said (name=path: ...), and TRUE.
// Looked at by the name alone before it is opened (h nullptr), and by
// what the volume answers after.
bool NamesVolume(const wchar_t* name, const wchar_t* path, HANDLE h);

// The progress line (meter.cpp): set up from ZEK_PROGRESS and the console
// at the start; at the end its last line, and the console as it was.
void StartProgress();
void EndProgress(bool stopped);
// The console's mode as it was, from a thread that ends a stuck run.
void ConsoleBack();

// The value of name in the environment block env, whatever it holds,
// empty included; nullptr when it is not set (windows.cpp).
const wchar_t* Setting(const wchar_t* env, const wchar_t* name);

}  // namespace win
