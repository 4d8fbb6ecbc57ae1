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

// The window now holds what a trip for want blocks from lba gave.
void Took(Window& w, uint64_t lba, uint32_t want, uint32_t got) {
    w.first = lba;
    w.grow = want;
    w.count = got < want ? got : want;
    if (w.count < want && want > 1) {
        w.aloneFrom = lba + w.count;
        w.aloneTo = lba + want;
    }
}

void Trip(Window& w, const Medium& m, uint64_t lba, uint32_t want) {
    Took(w, lba, want, m.read(m.self, lba, want, w.buf));
}

// Waits for the trip under way, if any; gives whether it was for lba, and
// then the window holds what it gave. Any other is dropped.
bool Land(Window& w, uint64_t lba) {
    const Medium* m = w.flying;
    if (m == nullptr) return false;
    w.flying = nullptr;
    uint32_t got = m->land(m->self, w.flyFirst, w.flyWant);
    if (w.flyFirst != lba) return false;
    unsigned char* came = w.spare;
    w.spare = w.buf;
    w.buf = came;
    Took(w, lba, w.flyWant, got);
    return true;
}

// After a whole window of the full size, the one after it, inside the range
// and the medium, goes on while this one is served.
void Launch(Window& w, const Medium& m) {
    if (m.start == nullptr || w.spare == nullptr || w.grow != w.room || w.count != w.grow) return;
    uint64_t next = w.first + w.count;
    if (next >= m.blocks || !Inside(w, next)) return;
    uint32_t want = Want(w, m, next);
    if (!m.start(m.self, next, want, w.spare)) return;
    w.flying = &m;
    w.flyFirst = next;
    w.flyWant = want;
}

}  // namespace

void Init(Window& w, unsigned char* buf, uint32_t room, unsigned char* spare) {
    w = Window{};
    w.buf = buf;
    w.spare = spare;
    w.room = room < 1 ? 1 : room;
    Forget(w);
}

void Reset(Window& w, uint32_t room) {
    Land(w, UINT64_MAX);
    Init(w, w.buf, room, w.spare);
}

void Range(Window& w, uint64_t first, uint64_t count) {
    Land(w, UINT64_MAX);
    w.from = first;
    w.to = count > UINT64_MAX - first ? UINT64_MAX : first + count;
}

void Forget(Window& w) {
    Land(w, UINT64_MAX);
    w.count = 0;
    w.grow = 1;
}

bool Read(Window& w, const Medium& m, uint64_t lba, unsigned char* mem) {
    if (lba >= m.blocks) return false;
    if (!Holds(w, lba)) {
        if (!Land(w, lba)) Trip(w, m, lba, Want(w, m, lba));
        // The window failed at its first block: that block alone, once.
        if (w.count == 0 && w.grow > 1) Trip(w, m, lba, 1);
        if (w.count == 0) {
            Forget(w);
            return false;
        }
        Launch(w, m);
    }
    const unsigned char* from = w.buf + (lba - w.first) * m.blockSize;
    // The platform gives memcpy; freestanding targets too.
    __builtin_memcpy(mem, from, m.blockSize);
    return true;
}

}  // namespace prefetch
