#pragma once
// A copy of a short run of bytes (a value of a table, a packet's text) without a call.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ds {

// Copies `n` bytes with a few fixed-size moves instead of a call (most values are short);
// reads and writes nothing outside [src, src + n) and [dst, dst + n).
inline void copyShort(char* dst, const char* src, std::size_t n) noexcept
{
    if (n >= 16 && n <= 32) {
        char a[16], b[16];
        std::memcpy(a, src, 16);
        std::memcpy(b, src + n - 16, 16);
        std::memcpy(dst, a, 16);
        std::memcpy(dst + n - 16, b, 16);
    } else if (n >= 8 && n < 16) {
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + n - 4, &b, 4);
    } else if (n > 32) {
        std::memcpy(dst, src, n);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = src[i];
    }
}

}  // namespace ds
