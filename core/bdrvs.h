// The BIOS hard disks: which units have the fixed-disk extensions with
// 512-byte sectors, their sizes, and bounded sector transfers.
#pragma once
#include "base/types.h"

namespace bdrvs {

constexpr u16 kSectorSize = 512;
constexpr u8 kDrives = 8;

// 48h's drive parameters for the BIOS unit into out, its size word set to
// out.n first: false where 41h finds no extended access there or 48h fails.
bool AskParams(u8 unit, Bytes out);

// The drive's size in sectors; 0 for an absent or unusable drive.
u32 Sectors(u8 drive);

// count sectors from sector onwards, to or from buf starting at byte
// 512 * offset. TRUE when all moved, or count is 0; on FALSE one diagnostic
// line has been written.
bool Read(u8 drive, u32 sector, Bytes buf, u16 offset, u16 count);
bool Write(u8 drive, u32 sector, CBytes buf, u16 offset, u16 count);

// One BIOS transfer of count sectors at address; Read and Write hand over to
// these once the buffer is checked.
bool DoRd(u8 drive, u32 sector, u16 count, u8* address);
bool DoWr(u8 drive, u32 sector, u16 count, const u8* address);

// The reads of drive from now on go through count sectors from sector on,
// in order: the disk service reads ahead inside them alone. Both are 4-byte
// numbers as the command line gives them, least significant byte first.
void Range(u8 drive, CBytes sector, CBytes count);

// Clears the drive table and probes drives 1 to 8, writing nothing.
void Init();

}  // namespace bdrvs
