// The memory routines that g++ may call on its own, even in freestanding
// code. Built so that the compiler cannot turn these loops back into calls.
#include "base/types.h"

using size_t = __SIZE_TYPE__;

extern "C" {

void* memset(void* d, int c, size_t n) {
    u8* p = static_cast<u8*>(d);
    while (n-- != 0) *p++ = static_cast<u8>(c);
    return d;
}

void* memcpy(void* d, const void* s, size_t n) {
    u8* p = static_cast<u8*>(d);
    const u8* q = static_cast<const u8*>(s);
#if defined(__x86_64__)
    // ZEK.EFI copies every sector it reads out of its read-ahead window.
    // An emulator runs 8-byte moves through general registers several times
    // faster than string or vector moves (uefi.cmake keeps this file to
    // general registers).
    for (; n >= 8; n -= 8, p += 8, q += 8) __builtin_memcpy(p, q, 8);
#endif
    while (n-- != 0) *p++ = *q++;
    return d;
}

void* memmove(void* d, const void* s, size_t n) {
    u8* p = static_cast<u8*>(d);
    const u8* q = static_cast<const u8*>(s);
    if (p < q) {
        while (n-- != 0) *p++ = *q++;
    } else {
        p += n;
        q += n;
        while (n-- != 0) *--p = *--q;
    }
    return d;
}

int memcmp(const void* a, const void* b, size_t n) {
    const u8* p = static_cast<const u8*>(a);
    const u8* q = static_cast<const u8*>(b);
    for (; n != 0; --n, ++p, ++q) {
        if (*p != *q) return *p < *q ? -1 : 1;
    }
    return 0;
}
}
