// A DOS command tail split into arguments, as ZEK.COM gets it from DOS and
// the boot prompt makes it of the line typed.
#pragma once
#include "base/types.h"

namespace platform {

// Walks a command tail (at most 127 characters, ended early by a CR) and
// counts its arguments. The characters of argument `want` (1 is the first)
// go to t as far as they fit; len is how many did, and cut tells whether
// some did not.
u16 SplitTail(CBytes tail, u16 want, Text t, u16& len, bool& cut);

// The number of arguments in the tail.
u16 CountArgs(CBytes tail);

}  // namespace platform
