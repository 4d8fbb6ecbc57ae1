// The configuration record, filled from the command line at start-up and
// read-only afterwards.
#pragma once
#include "base/types.h"

namespace config {

enum Action : u8 { kNone = 0, kRead = 1, kWrite = 2, kSign = 3 };

struct Data {
    u8 vrb;     // verbosity
    u8 drv;     // drive number as typed, 0 to 255
    u8 act;     // Action
    u8 beg[4];  // first sector, LongNum
    u8 cnt[4];  // sector count, LongNum
    u8 val[8];  // value to write, LongNum
    u16 wid;    // low-order bytes of val that the write action uses, 1 to 8
};

extern Data data;

// Parses the whole command line, then writes the banner line and, from
// verbosity 2, the dump. Usage errors and help end the program here.
void Init();

}  // namespace config
