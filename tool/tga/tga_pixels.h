#pragma once

// The one conversion of a TGA file's pixels, as the filter delivers them,
// into the tool's red, green, blue, alpha, shared by every way of reading
// the rows; and the one packing of those into a file's pixels for a save.

#include <cstddef>
#include <cstdint>

#include "host/bytes.h"
#include "tool/tga/tga_file_facts.h"

// Converts one row of the file's layout into red, green, blue, alpha; alpha
// is kept as the file holds it when the rule gives the file alpha, else 255.
struct PixelConverter {
    uint32_t pixelBytes = 0;
    bool grey16 = false;  // a grey byte, then an alpha byte
    bool alpha = false;
    bool mirror = false;  // the file stores the row right to left
    const uint8_t* palette = nullptr;  // 256 entries of blue, green, red, fourth byte
    uint32_t firstColor = 0;           // entries from here to colorCount come from the file
    uint32_t colorCount = 0;

    // Takes the palette from the load's bitmap, which the filter has set
    // before it hands over the first row.
    void takePalette(const uint8_t* bitmap);
    // Whether every entry taken from the file is grey (red, green and blue
    // equal); pixels outside the map are black, which is grey too.
    bool greyPalette() const;

    // Converts a row of width pixels into row. Returns how many pixels
    // index no entry of the colour map; those are black.
    uint32_t convert(const uint8_t* in, uint8_t* row, uint32_t width) const;

    // The same into red, green, blue, no alpha (width * 3 bytes); scratch
    // holds a row of RGBA for the layouts converted by way of it.
    uint32_t convertRgb(const uint8_t* in, uint8_t* rgb, uint8_t* scratch, uint32_t width) const;

    static uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
};

// The other way, for a save: a row of RGBA into the file's layout of 16
// bits (5-5-5 and an alpha bit), 24 or 32 bits, blue first. Eight bits go
// through the chosen palette instead (tool/tga/quantize.h).
void packTgaPixels(const uint8_t* rgba, uint32_t width, int depth, uint8_t* out);

// Whether rows go four pixels a step where the processor shuffles bytes
// (the default). The rows come out the same either way; the plain path is
// the one a processor without the shuffles takes.
void allowByteShuffles(bool allowed);

// Divides premultiplied colour out of pixels of RGBA.
void unpremultiplyPixels(uint8_t* rgba, size_t pixels);

// The converter for a file's pixels, by its facts and alpha rule; the
// palette is set once the filter has handed it over.
PixelConverter converterFor(const TgaFacts& facts, bool alpha, bool storedOrder);
