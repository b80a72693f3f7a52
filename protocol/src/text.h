// Internal: bounded text copies between caller records and message fields.
// Every cut falls on a UTF-8 character boundary, so neither a frame we send
// nor a record we fill ever ends in half a character.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tesslar {

// Capacities of the received texts, terminator included: a longer text is cut
// to capacity - 1 bytes and the rest of the message still decodes.
inline constexpr size_t kNameCapacity = 50;    // member, group, speaker and caller names
inline constexpr size_t kNoticeCapacity = 40;  // alarm and broadcast name, broadcast text
inline constexpr size_t kCoordCapacity = 12;   // location point coordinates
inline constexpr size_t kTimeCapacity = 20;    // location point time
inline constexpr size_t kAddressCapacity = 16; // address of the get-ip reply

// How many of text's length bytes to keep so that at most limit are kept and
// the last kept character is whole. Only the first limit bytes are read. A
// byte sequence that is not UTF-8 is cut at limit: there is no character to
// keep whole.
inline size_t utf8Prefix(const char* text, size_t length, size_t limit) {
    if (length <= limit) {
        return length;
    }
    // Find the lead byte of the character holding the last kept byte (at most
    // three bytes back) and keep that character only if it ends by limit.
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t back = 1; back <= 3 && back <= limit; ++back) {
        const unsigned char c = s[limit - back];
        if ((c & 0xC0u) != 0x80u) {
            const size_t charLength = c >= 0xF0u ? 4 : c >= 0xE0u ? 3 : c >= 0xC0u ? 2 : 1;
            return charLength > back ? limit - back : limit;
        }
    }
    return limit;
}

// Copies a caller's text into a message field of dstSize bytes. src is a
// zero-terminated text of srcCapacity bytes (its terminator included), so
// nothing past those bytes is read even when the caller left it unterminated;
// at most dstSize - 1 and srcCapacity - 1 bytes are kept. A null src reads as
// empty.
inline void cutText(char* dst, size_t dstSize, const char* src,
                    size_t srcCapacity = static_cast<size_t>(-1)) {
    const size_t limit = std::min(srcCapacity - 1, dstSize - 1);
    size_t n = src ? strnlen(src, limit) : 0;
    if (n == limit && src != nullptr && src[limit] != '\0') {
        n = utf8Prefix(src, limit + 1, limit); // longer than the field
    }
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// Copies a decoded (terminated) text into a record field of dstSize bytes and
// clears the rest of the field.
inline void storeText(char* dst, size_t dstSize, const char* src) {
    size_t n = strnlen(src, dstSize - 1);
    if (src[n] != '\0') {
        n = utf8Prefix(src, n + 1, n); // longer than the field
    }
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, dstSize - n);
}

template <size_t N, size_t M>
void storeText(char (&dst)[N], const char (&src)[M]) {
    storeText(dst, N, src);
}

} // namespace tesslar
