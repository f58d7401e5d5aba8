/*
 * Checks PNG row filtering against an independent decoder and against a second implementation.
 * Each filter type is forced in turn and undone by the decoder, which must give back the row. The
 * version that picks its own filter must then equal the portable one byte for byte. A filtered row
 * is one byte longer than its source, as the filter type comes first, and the decoder depends on
 * that byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "tool/formats/png_row_filter.h"

namespace {

// A reader's undoing of one filtered row, byte by byte as PNG defines it.
std::vector<uint8_t> unfilter(const std::vector<uint8_t>& filtered, const std::vector<uint8_t>& above, int step) {
    const size_t n = above.size();
    std::vector<uint8_t> row(n);
    for (size_t i = 0; i < n; ++i) {
        // The left neighbour comes from the row being rebuilt, so bytes must be undone from left
        // to right. The first step bytes have no left neighbour and use 0.
        const int a = i >= size_t(step) ? row[i - step] : 0;
        const int b = above[i];
        const int c = i >= size_t(step) ? above[i - step] : 0;
        int predicted = 0;
        switch (filtered[0]) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            // The sum is taken as int: 255 and 255 average to 255, where a sum cut to a byte would
            // give 127.
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties go to left, then above, then upper left, and the writer must break them the
                // same way. With a = 13, b = 4, c = 10, p is 7 and the distances are 6, 3 and 3,
                // so b wins over c.
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: ADD_FAILURE() << "filter type " << int(filtered[0]);
        }
        // The addition wraps at 256, so a difference of 250 on a prediction of 10 gives 4.
        row[i] = static_cast<uint8_t>(filtered[1 + i] + predicted);
    }
    return row;
}

// Rows whose bytes make every prediction win somewhere: noise, runs, ramps
// and bytes near 0 and 255, where sums and averages wrap.
std::vector<uint8_t> rowOf(std::mt19937& rng, size_t n, int kind) {
    std::vector<uint8_t> row(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
            case 0: row[i] = static_cast<uint8_t>(rng()); break;
            // Dividing first makes runs of seven equal bytes, each 40 above the last until the
            // value wraps.
            case 1: row[i] = static_cast<uint8_t>(i / 7 * 40); break;
            case 2: row[i] = static_cast<uint8_t>(i * 3 + (rng() % 3)); break;
            default: row[i] = rng() % 2 ? static_cast<uint8_t>(250 + rng() % 6) : static_cast<uint8_t>(rng() % 6);
        }
    }
    return row;
}

TEST(PngRowFilter, EveryFilterUndoesToTheRowAndTheVectorCodeMatchesPlainC) {
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Widths short of, at and past the vector code's sixteen bytes, for
    // every step a PNG writer uses.
    for (int step : {1, 2, 3, 4}) {
        for (size_t pixels : {1, 2, 5, 6, 7, 16, 17, 33, 100}) {
            const size_t n = pixels * step;
            for (int kind = 0; kind < 4; ++kind) {
                // The row above is always of another kind than the row itself, so the two differ
                // in character.
                const std::vector<uint8_t> above = rowOf(rng, n, (kind + 1) % 4);
                const std::vector<uint8_t> row = rowOf(rng, n, kind);
                for (int f = 0; f <= 4; ++f) {
                    std::vector<uint8_t> out(n + 1);
                    filterPngRowWith(PngFilter(f), row.data(), above.data(), n, step, out.data());
                    // Stops the test here, because unfilter chooses its rule by this byte and a
                    // wrong type would make the next comparison meaningless.
                    ASSERT_EQ(out[0], f);
                    EXPECT_EQ(unfilter(out, above, step), row)
                        << "filter " << f << ", step " << step << ", " << pixels << " pixels, rows of kind " << kind;
                }
                std::vector<uint8_t> chosen(n + 1);
                std::vector<uint8_t> portable(n + 1);
                filterPngRow(row.data(), above.data(), n, step, true, chosen.data());
                filterPngRowPortable(row.data(), above.data(), n, step, true, portable.data());
                // The type byte is compared too, so both versions must choose the same filter, not
                // just filter alike.
                EXPECT_EQ(chosen, portable) << "step " << step << ", " << pixels << " pixels, rows of kind " << kind;
                EXPECT_EQ(unfilter(chosen, above, step), row);
            }
        }
    }
}

// The choice is the least sum of differences' magnitudes, as signed bytes.
TEST(PngRowFilter, ChoosesTheFilterWithTheSmallestDifferences) {
    struct Case {
        const char* what;
        std::vector<uint8_t> above;
        std::vector<uint8_t> row;
        uint8_t want;
    };
    // Filtered from the left, the ramp leaves eighteen differences of 10, a sum of 180. Unfiltered
    // it sums to 1386, as bytes above 127 count as 256 less their value.
    const std::vector<uint8_t> ramp = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
    const std::vector<uint8_t> noise = {9, 200, 31, 77, 140, 2, 250, 66, 13, 180, 99, 45, 210, 5, 120, 33, 240, 71};
    std::vector<uint8_t> raised(noise);
    for (uint8_t& v : raised) v = static_cast<uint8_t>(v + 1);
    // Types 0 and 1 both leave a sum of 0 here, so this case also fixes that the tie goes to type
    // 0.
    const std::vector<uint8_t> zeros(18, 0);
    const Case cases[] = {
        {"a row of zeros stays unfiltered", noise, zeros, 0},
        {"a ramp is best told from its left", noise, ramp, 1},
        {"the row above plus one is best told from above", noise, raised, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(c.row.size() + 1);
        filterPngRow(c.row.data(), c.above.data(), c.row.size(), 1, true, out.data());
        EXPECT_EQ(out[0], c.want) << c.what;
        // With the choice turned off, type 0 is expected even for the rows where another filter
        // has just won.
        filterPngRow(c.row.data(), c.above.data(), c.row.size(), 1, false, out.data());
        EXPECT_EQ(out[0], 0) << c.what << ", not chosen";
    }
}

}  // namespace
