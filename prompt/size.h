// The size of a drive as the start texts of both boot forms give it, made
// in a buffer first, so that the rest of the drive's line can be fitted into
// the row around it.
#pragma once
#include "base/types.h"

namespace prompt {

// Text of one row at most; what does not fit is left out.
constexpr u16 kRow = 80;
struct Piece {
    char text[kRow];
    u16 n;
};

void Add(Piece& p, const char* z);
void Add(Piece& p, char c);
void Add(Piece& p, const Piece& more);
void Number(Piece& p, u64 v);

// ", 3000 sectors, 1.4 MiB": the blocks the drive has (with their size where
// it is not 512 bytes), and how much that is in MiB below a GiB, in GiB from
// there on, cut to a tenth. Takes 57 characters at most.
void SizeOf(u64 blocks, u32 bytes, Piece& p);

}  // namespace prompt
