#include "serve/output.h"

namespace output {

char held[kBytes];
volatile u32 filled;

namespace {

u64 since;  // when the first byte still held was written
u64 (*clock)();
void (*sendAll)();

// Fills the buffer to the brim, sends it, and goes on with the rest.
[[gnu::noinline]] void PutInParts(const char* p, u16 n) {
    while (n > 0) {
        u32 room = kBytes - filled;
        u16 part = n < room ? n : static_cast<u16>(room);
        __builtin_memcpy(held + filled, p, part);
        __atomic_signal_fence(__ATOMIC_SEQ_CST);
        filled = filled + part;
        p += part;
        n = static_cast<u16>(n - part);
        if (filled == kBytes) sendAll();
    }
}

}  // namespace

void Init(u64 (*ms)(), void (*send)()) {
    clock = ms;
    sendAll = send;
    filled = 0;
}

void Put(const char* p, u16 n) {
    u32 f = filled;
    if (f == 0) since = clock();
    if (n > kBytes - f) return PutInParts(p, n);
    // Most writes are a digit or two: a loop beats a call to memcpy.
    char* to = held + f;
    if (n <= 16) {
        for (u16 i = 0; i < n; ++i) to[i] = p[i];
    } else {
        __builtin_memcpy(to, p, n);
    }
    // The bytes must be in place before a handler can see them counted.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    filled = f + n;
    if (f + n == kBytes) sendAll();
}

bool Old() { return filled != 0 && clock() - since >= kOldMs; }

}  // namespace output
