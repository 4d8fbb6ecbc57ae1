// Reads ahead for an emulated disk service: the core asks for one block at a
// time, in order, and a trip to the medium per block is slow. A window of the
// following blocks is read in one trip, growing while the reads stay in
// order. A trip that fails, or gives fewer blocks than it asked for, leaves
// the blocks it did not give to be read one at a time: the block that fails,
// and every block before it, are exactly those of reading one block at a
// time, and no block is asked of the medium more than twice (once in a
// window, once alone). A trip asks for no block outside the range that the
// reads go through, but for the one block asked: a medium may fail, or even
// go dead, on a block just past the range that nothing was to read.
// Portable: the medium is reached through a callback.
#pragma once
#include <stdint.h>

namespace prefetch {

struct Medium {
    void* self;
    // Reads n blocks from lba on into buf; gives how many whole blocks it
    // read from lba on, 0 when none.
    uint32_t (*read)(void* self, uint64_t lba, uint32_t n, unsigned char* buf);
    uint32_t blockSize;  // bytes
    uint64_t blocks;     // the medium's end; no trip goes past it
};

struct Window {
    unsigned char* buf;  // room blocks, as the medium's reads want them aligned
    uint32_t room;       // 1: every block is a trip of its own
    uint64_t first;      // the block at buf
    uint32_t count;      // blocks held from first
    uint32_t grow;       // blocks the last trip asked for
    // Blocks a trip asked for and did not get: read one at a time from now on.
    uint64_t aloneFrom, aloneTo;
    uint64_t from, to;  // the range being read, to not included
    const void* of;     // whose blocks it holds, for a window that disks share
};

// A window over buf, which holds room blocks (at least 1), holding nothing,
// over no range.
void Init(Window& w, unsigned char* buf, uint32_t room);

// The reads go through count blocks from first on, in order, from now on.
// Outside them, and over no range, every block is a trip of its own.
void Range(Window& w, uint64_t first, uint64_t count);

// Block lba into mem (blockSize bytes), from the window or from the medium;
// FALSE when the medium did not give it.
bool Read(Window& w, const Medium& m, uint64_t lba, unsigned char* mem);

// Drops what the window holds, for a write may have changed it.
void Forget(Window& w);

}  // namespace prefetch
