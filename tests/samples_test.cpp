/*
 * Builds generated TGA samples in memory, loads them through the filter and compares the outcome
 * with the values each sample was made from. A second test compares the same generated bytes with
 * the copies on disk, so a change in the generator's output also needs those copies written again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "samplegen/sample_set.h"
#include "tests/support/kernel_fixture.h"

using SamplesTest = KernelTest;

// Every sample loads through the filter, small and large input buffers
// alike, and gives exactly the rows, origin and palette it was made with.
TEST_F(SamplesTest, EverySampleDeliversItsRows) {
    for (const Sample& s : makeSampleSet()) {
        // The result must not depend on where the input is cut into blocks, so the sizes run from
        // a single byte up to 65536.
        for (uint32_t bufferSize : {1u, 100u, 2048u, 65536u}) {
            SCOPED_TRACE(s.name + " bufferSize " + std::to_string(bufferSize));
            uint8_t* bitmap = nullptr;
            LoadOptions o;
            o.bufferSize = bufferSize;
            const LoadOutcome got = loadBytes(s.file, o, &bitmap);
            EXPECT_EQ(got.result, RESULT_OK);
            // Has to hold before the loop, which indexes got.rows up to s.height.
            ASSERT_EQ(got.rows.size(), s.height);
            const uint32_t rowBytes = s.width * s.pixelBytes;
            for (uint32_t r = 0; r < s.height; ++r) {
                // The sample keeps its rows in one flat buffer. With 15 bytes per row, row 1 is
                // bytes 15 to 29.
                const Bytes want(s.rows.begin() + r * rowBytes, s.rows.begin() + (r + 1) * rowBytes);
                ASSERT_EQ(got.rows[r].pixels, want) << "row " << r;
            }
            EXPECT_EQ(getSigned32le(bitmap + BitmapDescriptor::viewOrigin), s.origin);
            EXPECT_EQ(get32le(bitmap + BitmapDescriptor::colorCount), s.colorCount);
            if (s.hasPalette) {
                ASSERT_EQ(kernelBitmapPaletteEntries(bitmap), s.colorCount);
                const uint8_t* palette = kernelBitmapPalette(bitmap);
                EXPECT_EQ(hexBytes(palette, 4 * s.colorCount), hexBytes(s.palette.data(), 4 * s.colorCount));
            } else {
                EXPECT_EQ(kernelBitmapPaletteEntries(bitmap), 0u);
            }
            kernelDestroyBitmap(bitmap);
        }
    }
}

// The files bundled in samples/ are the generator's current output.
TEST(BundledSamples, MatchTheGenerator) {
    for (const Sample& s : makeSampleSet()) {
        std::ifstream in(std::string(TGA_SOURCE_DIR) + "/samples/" + s.name, std::ios::binary);
        ASSERT_TRUE(in) << s.name << " missing from samples/ (run build/tgasamples samples)";
        // The extra parentheses keep this line from being parsed as a function declaration.
        const Bytes have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(have == s.file) << s.name << " differs from the generator's output";
    }
}
