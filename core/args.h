// The argument scanner: walks the program's arguments one at a time and
// tells options from plain arguments.
#pragma once
#include "base/types.h"

namespace args {

enum Kind : u8 { none = 0, plain = 1, option = 2, end = 3 };

constexpr u16 kArgSize = 256;

extern u16 total;  // arguments after the program name
extern u16 pos;    // the current one; 0 is the program itself
extern Kind kind;
extern char arg[kArgSize];  // for an option, without its "-" or "/"
extern u16 length;
extern bool cut;  // the argument was longer than arg and lost its tail

void Reset();
void Next();

void Init();

}  // namespace args
