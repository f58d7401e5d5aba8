/*
 * Packs palette indices into rows of 1, 2, 4 or 8 bits a pixel and unpacks them again. widen must
 * succeed once before put or get, since it allocates the rows and sets the depth they use.
 */
#include "tool/formats/png_index_rows.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

void unpack(const uint8_t* from, int bits, uint32_t width, uint8_t* indices) {
    if (bits == 8) {
        std::memcpy(indices, from, width);
        return;
    }
    const int per = 8 / bits;
    for (uint32_t x = 0; x < width; ++x)
        indices[x] = static_cast<uint8_t>((from[x / per] >> (8 - bits * (x % per + 1))) & ((1 << bits) - 1));
}

}  // namespace

// Both allocations come before any member changes, so a false return leaves the old rows readable.
// The first call must pass filled as 0, there being no rows or depth to unpack. Filter bytes are
// not set here or in put.
bool PngIndexRows::widen(int bits, uint32_t filled) {
    const size_t oldStride = rows_ == nullptr ? 0 : stride();
    const int oldBits = bits_;
    std::unique_ptr<uint8_t[]> wider;
    std::vector<uint8_t> row;
    try {
        wider.reset(new uint8_t[(1 + (size_t(width_) * bits + 7) / 8) * height_]);
        row.resize(width_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_ptr<uint8_t[]> old = std::move(rows_);
    rows_ = std::move(wider);
    bits_ = bits;
    for (uint32_t y = 0; y < filled; ++y) {
        unpack(old.get() + size_t(y) * oldStride + 1, oldBits, width_, row.data());
        put(y, row.data());
    }
    return true;
}

void PngIndexRows::put(uint32_t y, const uint8_t* indices) {
    uint8_t* to = rows_.get() + size_t(y) * stride() + 1;
    if (bits_ == 8) {
        std::memcpy(to, indices, width_);
        return;
    }
    // The leftmost pixel in the highest bits; a last byte's unused bits zero.
    const int per = 8 / bits_;
    // At 2 bits, indices 1, 2, 3 and 0 become 01 10 11 00, or 0x6C.
    for (uint32_t x = 0; x < width_; x += per) {
        uint8_t byte = 0;
        for (int k = 0; k < per; ++k) {
            const uint8_t v = x + k < width_ ? indices[x + k] : 0;
            byte = static_cast<uint8_t>(byte | (v << (8 - bits_ * (k + 1))));
        }
        to[x / per] = byte;
    }
}

void PngIndexRows::get(uint32_t y, uint8_t* indices) const {
    unpack(rows_.get() + size_t(y) * stride() + 1, bits_, width_, indices);
}
