// Internal: bounded text copies between caller records and message fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tesslar {

// Copies a caller's text into a message field of dstSize bytes. src is a
// zero-terminated text of srcCapacity bytes (its terminator included), so at
// most srcCapacity - 1 bytes are read even when the caller left it unterminated;
// at most dstSize - 1 are kept. A null src reads as empty.
inline void cutText(char* dst, size_t dstSize, const char* src,
                    size_t srcCapacity = static_cast<size_t>(-1)) {
    size_t n = src ? strnlen(src, std::min(srcCapacity - 1, dstSize - 1)) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// Copies a decoded (terminated) text into a record field of dstSize bytes and
// clears the rest of the field.
inline void storeText(char* dst, size_t dstSize, const char* src) {
    size_t n = strnlen(src, dstSize - 1);
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, dstSize - n);
}

template <size_t N, size_t M>
void storeText(char (&dst)[N], const char (&src)[M]) {
    storeText(dst, N, src);
}

} // namespace tesslar
