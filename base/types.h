// Fixed-width integers and sized views, for freestanding code on every target.
#pragma once

using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;
using u64 = __UINT64_TYPE__;
using i16 = __INT16_TYPE__;

// A run of T that carries its own length, so that no procedure can reach
// past what it was handed.
template <typename T>
struct Span {
    T* p;
    u16 n;

    T& operator[](u16 i) const { return p[i]; }
    operator Span<const T>() const { return {p, n}; }
};

using Bytes = Span<u8>;
using CBytes = Span<const u8>;
using Text = Span<char>;
using CText = Span<const char>;

// The whole of a fixed-size array, or a string literal with its NUL.
template <typename T, u16 N>
constexpr Span<T> View(T (&a)[N]) {
    return {a, N};
}
