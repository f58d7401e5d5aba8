#include "tool/formats/png_palette.h"

namespace {

uint32_t keyOf(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t hashOf(uint32_t key) {
    return (key * 2654435761u) >> 22;  // the top 10 bits
}

}  // namespace

PaletteIndexer::PaletteIndexer(const std::vector<uint8_t>& entries) : entries_(entries) {
    for (uint32_t i = 0; i < kSlots; ++i) slots_[i] = -1;
    for (uint32_t e = 0; e * 4 < entries_.size(); ++e) {
        const uint32_t key = keyOf(&entries_[4 * e]);
        uint32_t s = hashOf(key);
        while (slots_[s] >= 0 && keys_[s] != key) s = (s + 1) & (kSlots - 1);
        if (slots_[s] < 0) {
            keys_[s] = key;
            slots_[s] = static_cast<int16_t>(e);
        }
    }
}

bool PaletteIndexer::index(const uint8_t* rgba, uint32_t width, uint8_t* out) const {
    for (uint32_t x = 0; x < width; ++x, rgba += 4) {
        const uint32_t key = keyOf(rgba);
        uint32_t s = hashOf(key);
        while (slots_[s] >= 0 && keys_[s] != key) s = (s + 1) & (kSlots - 1);
        if (slots_[s] < 0) return false;
        out[x] = static_cast<uint8_t>(slots_[s]);
    }
    return true;
}

int PaletteIndexer::setChunks(spng_ctx* ctx) const {
    struct spng_plte plte {};
    struct spng_trns trns {};
    plte.n_entries = static_cast<uint32_t>(entries_.size() / 4);
    uint32_t lastClear = 0;  // tRNS may stop after the last entry that is not opaque
    for (uint32_t e = 0; e < plte.n_entries; ++e) {
        const uint8_t* p = &entries_[4 * e];
        plte.entries[e] = {p[0], p[1], p[2], 255};
        trns.type3_alpha[e] = p[3];
        if (p[3] != 255) lastClear = e + 1;
    }
    int code = spng_set_plte(ctx, &plte);
    trns.n_type3_entries = lastClear;
    if (code == 0 && lastClear > 0) code = spng_set_trns(ctx, &trns);
    return code;
}
