/*
 * Reduces a picture's colours to a palette in two passes over its rows. look counts every pixel in
 * a coarse histogram and, while they are few enough, collects the exact colours. choose then takes
 * those colours as they are, or cuts the histogram into boxes and refines their means. map turns
 * rows into palette indices and adds up the error that psnr reports. All rows must be looked at
 * before choose, which empties the histogram, and map relies on what choose leaves behind.
 */
#include "tool/tga/quantize.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <limits>

namespace {

// An upper limit: refine stops sooner when a round changes nothing.
constexpr int kRefineRounds = 4;
// The eye's unequal sensitivity, as a cheap weighting of squared differences.
constexpr std::array<int64_t, 3> kWeight = {2, 4, 3};

using Colour = PaletteChooser::Colour;

// Red sits highest, so sorted keys run by red, then green, then blue; alpha is left out. The
// colour 1, 2, 3 gives 0x010203.
uint32_t keyOf(const uint8_t* rgba) {
    return (uint32_t(rgba[0]) << 16) | (uint32_t(rgba[1]) << 8) | rgba[2];
}

// Six bits of each channel make an 18-bit cell number, so colours that differ only in the low two
// bits share a cell. For 255, 128, 4 the parts are 63, 32 and 1, which gives 260097.
uint32_t cellOf(const uint8_t* rgba) {
    return (uint32_t(rgba[0] >> 2) << 12) | (uint32_t(rgba[1] >> 2) << 6) | (rgba[2] >> 2);
}

struct Box {
    uint32_t begin, end;  // range of the colour array
    int axis;             // channel of widest weighted spread
    double error;         // weighted squared error about the mean
};

// Needs a range with at least one counted colour, since it divides by n. The spread comes from
// running sums: values 10 and 20, once each, give 500 - 30 * 30 / 2 = 50 before weighting.
Box measure(const std::vector<Colour>& colours, uint32_t begin, uint32_t end) {
    double n = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (uint32_t i = begin; i < end; ++i) {
        const double w = colours[i].count;
        n += w;
        for (int c = 0; c < 3; ++c) {
            sum[c] += w * colours[i].c[c];
            squares[c] += w * colours[i].c[c] * colours[i].c[c];
        }
    }
    Box box{begin, end, 0, 0};
    // Starts below zero so that a channel without any spread can still be chosen as the axis.
    double widest = -1;
    for (int c = 0; c < 3; ++c) {
        const double spread = kWeight[c] * (squares[c] - sum[c] * sum[c] / n);
        box.error += spread;
        if (spread > widest) widest = spread, box.axis = c;
    }
    return box;
}

// Splits a box along its axis where the two halves' squared error along
// that axis is least, never between two colours of equal value there.
uint32_t splitPoint(std::vector<Colour>& colours, const Box& box) {
    const int a = box.axis;
    // Only the box's own range is reordered, so the ranges of the other boxes stay valid.
    std::sort(colours.begin() + box.begin, colours.begin() + box.end,
              [a](const Colour& x, const Colour& y) { return x.c[a] < y.c[a]; });
    double totalN = 0, totalS = 0, totalQ = 0;
    for (uint32_t i = box.begin; i < box.end; ++i) {
        const double w = colours[i].count, v = colours[i].c[a];
        totalN += w, totalS += w * v, totalQ += w * v * v;
    }
    double n = 0, s = 0, q = 0, best = std::numeric_limits<double>::max();
    // The middle serves when no boundary between different values is found; with two or more
    // colours it leaves both halves filled.
    uint32_t at = box.begin + (box.end - box.begin) / 2;
    // Ends one short of the last colour, so the right half is never empty and rn stays above 0.
    for (uint32_t i = box.begin; i + 1 < box.end; ++i) {
        const double w = colours[i].count, v = colours[i].c[a];
        n += w, s += w * v, q += w * v * v;
        // Skipped only after the sums took the colour in, so a run of equal values is counted
        // whole on the left.
        if (colours[i + 1].c[a] == colours[i].c[a]) continue;
        // For values 10, 10, 40, 50, once each, a cut after the second gives 0 + 50, and one after
        // the third gives 600 + 0, so the first wins. The channel's weight would scale all cuts
        // alike and is left out.
        const double left = q - s * s / n;
        const double rn = totalN - n, rs = totalS - s, rq = totalQ - q;
        const double err = left + (rq - rs * rs / rn);
        if (err < best) best = err, at = i + 1;
    }
    return at;
}

std::array<uint8_t, 3> meanOf(const std::vector<Colour>& colours, uint32_t begin, uint32_t end) {
    double n = 0, sum[3] = {0, 0, 0};
    for (uint32_t i = begin; i < end; ++i) {
        n += colours[i].count;
        for (int c = 0; c < 3; ++c) sum[c] += double(colours[i].count) * colours[i].c[c];
    }
    std::array<uint8_t, 3> mean{};
    // Adding a half rounds to nearest: 10 three times and 20 once average 12.5 and give 13.
    for (int c = 0; c < 3; ++c) mean[c] = static_cast<uint8_t>(sum[c] / n + 0.5);
    return mean;
}

// Takes the colours by value because splitPoint sorts them. Each turn splits the box with the
// largest error, until the palette is full or no box is worth splitting.
std::vector<std::array<uint8_t, 3>> medianCut(std::vector<Colour> colours) {
    std::vector<Box> boxes{measure(colours, 0, uint32_t(colours.size()))};
    while (boxes.size() < PaletteChooser::kPaletteSize) {
        // An index past the end stands for no box found yet.
        size_t pick = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i) {
            // A box of one colour cannot be split, and one without error would gain nothing.
            if (boxes[i].end - boxes[i].begin < 2 || boxes[i].error <= 0) continue;
            if (pick == boxes.size() || boxes[i].error > boxes[pick].error) pick = i;
        }
        if (pick == boxes.size()) break;
        // A copy, because boxes[pick] is overwritten before the old end is used for the second
        // half.
        const Box box = boxes[pick];
        const uint32_t at = splitPoint(colours, box);
        boxes[pick] = measure(colours, box.begin, at);
        boxes.push_back(measure(colours, at, box.end));
    }
    std::vector<std::array<uint8_t, 3>> palette;
    for (const Box& b : boxes) palette.push_back(meanOf(colours, b.begin, b.end));
    return palette;
}

}  // namespace

// Nearest palette entry by weighted distance. Colour space is cut into a
// grid; each grid cell keeps the entries that can be nearest to some colour
// inside it, worked out the first time a colour falls there.
class PaletteChooser::NearestSearch {
public:
    // Keeps a reference, so the palette must outlive the search and stay unchanged: candidate
    // lists already worked out would not follow a change.
    explicit NearestSearch(const std::vector<std::array<uint8_t, 3>>& palette)
        : palette_(palette), candidates_(kGridCells), ready_(kGridCells, false) {}

    uint32_t find(const uint8_t* c) {
        // The top four bits of each channel form the cell: 200, 100, 50 gives 12, 6, 3 and so 12 *
        // 256 + 6 * 16 + 3 = 3171.
        const uint32_t cell = (uint32_t(c[0] >> kShift) << (2 * kGridBits)) |
                              (uint32_t(c[1] >> kShift) << kGridBits) | (c[2] >> kShift);
        if (!ready_[cell]) prepare(cell);
        int64_t best = std::numeric_limits<int64_t>::max();
        uint32_t bestIndex = 0;
        for (const uint8_t i : candidates_[cell]) {
            int64_t d = 0;
            for (int k = 0; k < 3; ++k) {
                const int64_t diff = int64_t(palette_[i][k]) - c[k];
                d += kWeight[k] * diff * diff;
            }
            // Candidates are listed in ascending order and only a smaller distance replaces the
            // best, so a tie goes to the lower index.
            if (d < best) best = d, bestIndex = i;
        }
        return bestIndex;
    }

private:
    static constexpr int kGridBits = 4;
    static constexpr int kShift = 8 - kGridBits;
    static constexpr uint32_t kGridCells = 1u << (3 * kGridBits);
    static constexpr int kCellSide = 1 << kShift;

    // An entry is a candidate when its nearest approach to the cell is no
    // farther than the best of all entries' farthest reach.
    void prepare(uint32_t cell) {
        // Undoes find's packing to get the cell's lowest corner: cell 3171 starts at 192, 96, 48.
        int lo[3];
        lo[0] = int(cell >> (2 * kGridBits)) << kShift;
        lo[1] = int((cell >> kGridBits) & ((1 << kGridBits) - 1)) << kShift;
        lo[2] = int(cell & ((1 << kGridBits) - 1)) << kShift;
        std::vector<int64_t> nearest(palette_.size());
        int64_t reach = std::numeric_limits<int64_t>::max();
        for (size_t i = 0; i < palette_.size(); ++i) {
            int64_t dmin = 0, dmax = 0;
            for (int k = 0; k < 3; ++k) {
                const int v = palette_[i][k];
                const int hi = lo[k] + kCellSide - 1;
                // In a channel where the cell spans 192 to 207, an entry at 200 is 0 away at best
                // and 8 at worst; one at 180 is 12 and 27 away.
                const int64_t inside = v < lo[k] ? lo[k] - v : v > hi ? v - hi : 0;
                const int64_t outside = std::max(v - lo[k], hi - v);
                dmin += kWeight[k] * inside * inside;
                dmax += kWeight[k] * outside * outside;
            }
            nearest[i] = dmin;
            reach = std::min(reach, dmax);
        }
        // The entry that set reach always passes, so a palette with entries never leaves a cell
        // without candidates. Indices are stored as bytes, which limits the palette to 256
        // entries.
        for (size_t i = 0; i < palette_.size(); ++i)
            if (nearest[i] <= reach) candidates_[cell].push_back(static_cast<uint8_t>(i));
        ready_[cell] = true;
    }

    const std::vector<std::array<uint8_t, 3>>& palette_;
    std::vector<std::vector<uint8_t>> candidates_;
    std::vector<bool> ready_;
};

namespace {

// Each round assigns every histogram colour to its nearest entry, then moves each entry to the
// weighted mean of what it received.
void refine(const std::vector<Colour>& colours, std::vector<std::array<uint8_t, 3>>* palette) {
    for (int round = 0; round < kRefineRounds; ++round) {
        // Three weighted channel sums and, last, the pixel count for each entry.
        std::vector<std::array<double, 4>> sums(palette->size(), {0, 0, 0, 0});
        {
            // Built anew each round, and gone before the entries move, because its candidate lists
            // hold only for the palette it was made from.
            PaletteChooser::NearestSearch search(*palette);
            for (const Colour& c : colours) {
                auto& s = sums[search.find(c.c)];
                for (int k = 0; k < 3; ++k) s[k] += double(c.count) * c.c[k];
                s[3] += c.count;
            }
        }
        bool moved = false;
        for (size_t i = 0; i < palette->size(); ++i) {
            // An entry that no colour chose keeps its value; its mean would be a division by zero.
            if (sums[i][3] == 0) continue;
            for (int k = 0; k < 3; ++k) {
                const uint8_t v = static_cast<uint8_t>(sums[i][k] / sums[i][3] + 0.5);
                moved = moved || v != (*palette)[i][k];
                (*palette)[i][k] = v;
            }
        }
        // With the entries unchanged, another round would assign the colours in the same way.
        if (!moved) break;
    }
}

}  // namespace

PaletteChooser::PaletteChooser() = default;
// Defined after NearestSearch, since destroying the object search_ owns needs the complete type.
PaletteChooser::~PaletteChooser() = default;

void PaletteChooser::look(const uint8_t* rgba, uint32_t width) {
    // The histogram is allocated with the first row.
    if (cells_.empty()) cells_.assign(kCells, Cell{0, {0, 0, 0}});
    // No key can equal this, as keys use only 24 bits.
    uint32_t last = 0xFFFFFFFF;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = rgba + 4 * x;
        // Counted from the first pixel on, even while the exact colours still fit: once they turn
        // out too many, the earlier rows are not seen again.
        Cell& cell = cells_[cellOf(p)];
        ++cell.count;
        for (int c = 0; c < 3; ++c) cell.sum[c] += p[c];
        if (rich_) continue;
        const uint32_t k = keyOf(p);
        // Runs of one colour skip the set lookup.
        if (k == last) continue;
        last = k;
        // The first colour beyond kPaletteSize ends exact collecting for good, and the set is
        // emptied as it has no further use.
        if (seen_.insert(k).second && seen_.size() > kPaletteSize) {
            rich_ = true;
            seen_.clear();
        }
    }
}

void PaletteChooser::choose() {
    palette_.clear();
    if (!rich_) {
        exact_ = true;
        keys_.assign(seen_.begin(), seen_.end());
        // The order fixes each colour's index and is what map's binary search depends on.
        std::sort(keys_.begin(), keys_.end());
        for (const uint32_t k : keys_)
            palette_.insert(palette_.end(), {uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)});
        cells_.clear();
        return;
    }
    exact_ = false;
    std::vector<Colour> colours;
    for (const Cell& cell : cells_) {
        if (cell.count == 0) continue;
        // A cell is represented by the rounded mean of its pixels, not by its centre: a sum of 31
        // over 4 pixels gives (31 + 2) / 4 = 8.
        Colour colour{{0, 0, 0}, cell.count};
        for (int c = 0; c < 3; ++c)
            colour.c[c] = static_cast<uint8_t>((cell.sum[c] + cell.count / 2) / cell.count);
        colours.push_back(colour);
    }
    cells_.clear();
    cells_.shrink_to_fit();
    entries_ = medianCut(colours);
    // Works on the histogram's colours, not on the pixels, so its cost does not grow with the
    // picture.
    refine(colours, &entries_);
    for (const auto& e : entries_) palette_.insert(palette_.end(), e.begin(), e.end());
    // Made last, because it refers to entries_, which must not change from here on.
    search_ = std::make_unique<NearestSearch>(entries_);
}

void PaletteChooser::map(const uint8_t* rgba, uint32_t width, uint8_t* indices) {
    mapped_ += width;
    if (exact_) {
        // The position among the sorted keys is the index. This holds only for colours that look
        // has seen; any other would get the index of its next larger neighbour.
        for (uint32_t x = 0; x < width; ++x)
            indices[x] = static_cast<uint8_t>(
                std::lower_bound(keys_.begin(), keys_.end(), keyOf(rgba + 4 * x)) - keys_.begin());
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = rgba + 4 * x;
        const uint32_t i = search_->find(p);
        indices[x] = static_cast<uint8_t>(i);
        for (int c = 0; c < 3; ++c) {
            // Measured against the real pixel and without the channel weights, so psnr reports
            // plain error. The exact branch adds none.
            const double d = double(int(p[c]) - int(entries_[i][c]));
            squares_ += d * d;
        }
    }
}

double PaletteChooser::psnr() const {
    // No error at all, as with an exact palette, would otherwise divide by zero.
    if (squares_ == 0) return INFINITY;
    // The mean runs over three channels for each mapped pixel: an error of 1 in every channel
    // gives 10 * log10(65025), about 48.1.
    return 10 * std::log10(255.0 * 255.0 * 3 * double(mapped_) / squares_);
}
