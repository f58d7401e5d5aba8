#pragma once

// A palette of at most 256 colours for an 8-bit colour-mapped save, chosen
// from rows seen one at a time and then applied row by row, so that the
// picture need not be held for it. A picture with at most 256 colours keeps
// them exactly; a richer one gets a palette by variance-driven median cut
// over its colours gathered into cells, refined by a few rounds of k-means.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

// What choosing a palette holds at most: its cells of colour.
constexpr uint64_t kPaletteChoiceBytes = uint64_t(1) << 23;

class PaletteChooser {
public:
    static constexpr uint32_t kPaletteSize = 256;

    PaletteChooser();
    ~PaletteChooser();
    PaletteChooser(const PaletteChooser&) = delete;
    PaletteChooser& operator=(const PaletteChooser&) = delete;

    // First every row of the picture, in any order, width pixels of RGBA.
    void look(const uint8_t* rgba, uint32_t width);
    // Then the palette, from what was seen.
    void choose();
    // Red, green, blue of each entry.
    const std::vector<uint8_t>& palette() const { return palette_; }
    uint32_t colors() const { return static_cast<uint32_t>(palette_.size() / 3); }
    bool exact() const { return exact_; }
    // Then each row's palette indices, width of them.
    void map(const uint8_t* rgba, uint32_t width, uint8_t* indices);
    // Peak signal-to-noise ratio of the rows mapped so far against the
    // colours they stand for, in decibels (infinite when exact).
    double psnr() const;

    struct Colour {
        uint8_t c[3];
        uint32_t count;
    };
    class NearestSearch;

private:
    struct Cell {
        uint32_t count;
        uint64_t sum[3];
    };
    static constexpr uint32_t kCells = 1u << 18;  // 6 bits a channel

    std::vector<Cell> cells_;          // every pixel seen, by cell
    std::unordered_set<uint32_t> seen_;  // the exact colours, while at most 256
    bool rich_ = false;                // more than 256 colours were seen
    bool exact_ = false;
    std::vector<uint32_t> keys_;  // exact: the colours, sorted, as entries
    std::vector<std::array<uint8_t, 3>> entries_;
    std::unique_ptr<NearestSearch> search_;
    std::vector<uint8_t> palette_;
    uint64_t mapped_ = 0;
    double squares_ = 0;
};
