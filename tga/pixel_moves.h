#pragma once

// Moves of pixel bytes shared by the run-length decoder and encoder: word
// loads and stores in the machine's own order (for compares and fills, not
// for file fields), short copies, and the words of a repeated 3-byte pixel.

#include <cstdint>
#include <cstring>

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Short stretches are the common case: moves of fixed sizes, overlapping in
// the middle, cost less than a call into the C library.
inline void copyBytes(uint8_t* __restrict dst, const uint8_t* __restrict src, uint32_t n) {
    if (n >= 16) {
        std::memcpy(dst, src, n);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        if (n > 1) std::memcpy(dst + n - 2, src + n - 2, 2);
    }
}

// Four copies of a 3-byte pixel are three words.
struct TripleWords {
    uint32_t w[3];
};

inline TripleWords tripleWords(const uint8_t* pixel) {
    const uint32_t p = pixel[0] | (pixel[1] << 8) | (pixel[2] << 16);
    return {{p | (p << 24), (p >> 8) | (p << 16), (p >> 16) | (p << 8)}};
}
