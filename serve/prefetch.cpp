#include "serve/prefetch.h"

namespace prefetch {

namespace {

bool Holds(const Window& w, uint64_t lba) { return w.count > 0 && lba >= w.first && lba - w.first < w.count; }

bool Alone(const Window& w, uint64_t lba) { return lba >= w.aloneFrom && lba < w.aloneTo; }

bool Inside(const Window& w, uint64_t lba) { return lba >= w.from && lba < w.to; }

// How many blocks the trip for lba, which is below the medium's end, asks for.
uint32_t Want(const Window& w, const Medium& m, uint64_t lba) {
    if (Alone(w, lba) || !Inside(w, lba)) return 1;
    bool inOrder = w.count > 0 && lba == w.first + w.count;
    uint32_t want = !inOrder ? 1 : w.grow < w.room / 2 ? w.grow * 2 : w.room;
    // Never past the end of the range or of the medium, and never into
    // blocks already known to fail.
    uint64_t end = w.to < m.blocks ? w.to : m.blocks;
    if (end - lba < want) want = static_cast<uint32_t>(end - lba);
    if (lba < w.aloneFrom && w.aloneFrom - lba < want) want = static_cast<uint32_t>(w.aloneFrom - lba);
    return want;
}

void Trip(Window& w, const Medium& m, uint64_t lba, uint32_t want) {
    w.first = lba;
    w.grow = want;
    uint32_t got = m.read(m.self, lba, want, w.buf);
    w.count = got < want ? got : want;
    if (w.count < want && want > 1) {
        w.aloneFrom = lba + w.count;
        w.aloneTo = lba + want;
    }
}

}  // namespace

void Init(Window& w, unsigned char* buf, uint32_t room) {
    w = Window{};
    w.buf = buf;
    w.room = room < 1 ? 1 : room;
    Forget(w);
}

void Range(Window& w, uint64_t first, uint64_t count) {
    w.from = first;
    w.to = count > UINT64_MAX - first ? UINT64_MAX : first + count;
}

void Forget(Window& w) {
    w.count = 0;
    w.grow = 1;
}

bool Read(Window& w, const Medium& m, uint64_t lba, unsigned char* mem) {
    if (lba >= m.blocks) return false;
    if (!Holds(w, lba)) {
        Trip(w, m, lba, Want(w, m, lba));
        // The window failed at its first block: that block alone, once.
        if (w.count == 0 && w.grow > 1) Trip(w, m, lba, 1);
        if (w.count == 0) {
            Forget(w);
            return false;
        }
    }
    const unsigned char* from = w.buf + (lba - w.first) * m.blockSize;
    // The platform gives memcpy; freestanding targets too.
    __builtin_memcpy(mem, from, m.blockSize);
    return true;
}

}  // namespace prefetch
