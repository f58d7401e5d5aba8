/*
 * Builds the fuzz targets' starting inputs: picture files made from short descriptions, each
 * joined to the parameter bytes its target reads first. The encoders mirror, byte for byte, the
 * reading order of loadParams, saveImage and the faults target's plan, so a change to one side
 * must be made on the other. Pixel, map and program bytes come from a fixed scrambling function
 * and a seed number, which makes a shape give the same bytes again. seedInputs picks the mixture
 * for a target by its name.
 */
#include "fuzz/seeds.h"

#include <algorithm>
#include <cstring>

#include "samplegen/sample_set.h"
#include "tga/tga_format.h"

namespace fuzz {
namespace {

using Bytes = SeedBytes;

// The shape lists fill this by position, so the order of the fields matters. It is not the order
// of the file header; makeFile does that arranging.
struct Shape {
    uint8_t type;
    uint16_t width, height;
    uint8_t depth;
    uint8_t descriptor;
    uint8_t mapType;
    uint8_t mapBits;
    uint16_t mapFirst, mapLength;
    uint8_t idLength;
};

// Each step can be undone, so different inputs give different outputs. Zero stays zero.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Flat stretches, short repeats and noise, so that streams hold runs of every
// length as well as raw stretches.
Bytes picturePixels(const Shape& s, uint32_t pb, uint32_t seed) {
    const uint32_t count = uint32_t(s.width) * s.height;
    Bytes out;
    out.reserve(size_t(count) * pb);
    const bool mapped = isColorMappedType(s.type);
    // Indices run from 0 up to first index plus length, so some lie below the map's first entry:
    // first 3 and length 9 give 0 to 11. A map with no entries at first index 0 gives index 0
    // throughout.
    const uint32_t colours = s.mapFirst + s.mapLength;
    uint32_t value = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t stretch = k / 23;
        // Pixels go in stretches of 23, and one stretch in four is flat: at pixel 23 a value is
        // drawn from the stretch number and kept through pixel 45. Elsewhere the value is drawn
        // anew from the pixel number.
        if (stretch % 4 != 1 || k % 23 == 0) value = mix(seed * 7919u + (stretch % 4 == 1 ? stretch : k));
        for (uint32_t b = 0; b < pb; ++b) {
            uint8_t byte = static_cast<uint8_t>(mix(value + b) >> 8);
            if (mapped) byte = static_cast<uint8_t>(colours ? byte % colours : 0);
            out.push_back(byte);
        }
    }
    return out;
}

// Pixels of no bytes still need a packet header to cover them.
Bytes streamPackets(const Bytes& pixels, uint32_t pb) {
    // 0xFF heads a run of 128 pixels, enough for the 27 of a 9 by 3 shape.
    return pb == 0 ? Bytes{0xFF} : packetStream(pixels, pb);
}

// Writes the 18-byte header with its 16-bit fields low byte first, then the identification, the
// map and the pixels.
Bytes makeFile(const Shape& s, uint32_t seed) {
    Bytes f = {s.idLength, s.mapType, s.type,
               uint8_t(s.mapFirst), uint8_t(s.mapFirst >> 8),
               uint8_t(s.mapLength), uint8_t(s.mapLength >> 8), s.mapBits,
               0, 0, 0, 0,
               uint8_t(s.width), uint8_t(s.width >> 8), uint8_t(s.height), uint8_t(s.height >> 8),
               s.depth, s.descriptor};
    for (uint32_t i = 0; i < s.idLength; ++i) f.push_back(static_cast<uint8_t>('a' + i % 26));
    // A map that is declared with map type 0 gets a length in the header but no bytes in the file.
    if (s.mapType == 1) {
        const uint32_t mapBytes = uint32_t(s.mapLength) * colorMapEntryBytesOf(s.mapBits);
        for (uint32_t i = 0; i < mapBytes; ++i) f.push_back(static_cast<uint8_t>(mix(seed + 31 * i) >> 4));
    }
    const uint32_t pb = bytesPerPixelOf(s.depth);
    const Bytes pixels = picturePixels(s, pb, seed);
    const Bytes data = isRunLengthType(s.type) ? streamPackets(pixels, pb) : pixels;
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// The position in this list sets the seed of a shape's pixels and which variants it gets, so a
// shape put in the middle changes the inputs made from those after it.
std::vector<Shape> shapes() {
    std::vector<Shape> out;
    // Colour-mapped, every entry size, first index 0 and above, both origins.
    for (uint8_t bits : {0, 2, 8, 12, 15, 16, 21, 24, 32, 40})
        for (uint8_t type : {1, 9}) {
            out.push_back({type, 19, 7, 8, 0x00, 1, bits, 0, 24, 0});
            out.push_back({type, 13, 5, 8, 0x20, 1, bits, 3, 9, 0});
        }
    out.push_back({1, 16, 16, 8, 0x00, 1, 24, 0, 256, 0});
    out.push_back({9, 16, 16, 8, 0x28, 1, 32, 0, 256, 0});
    out.push_back({1, 8, 4, 8, 0x00, 1, 24, 250, 10, 0});  // first index near the end
    out.push_back({1, 8, 4, 8, 0x00, 0, 24, 0, 16, 0});    // type 0 that declares a map
    out.push_back({1, 8, 4, 8, 0x00, 1, 24, 0, 0, 0});     // map of no entries
    // True colour at every depth and descriptor, plain and run-length.
    for (uint8_t depth : {8, 15, 16, 24, 32})
        for (uint8_t descriptor : {0x00, 0x08, 0x10, 0x20, 0x30})
            for (uint8_t type : {2, 10}) out.push_back({type, 11, 6, depth, descriptor, 0, 0, 0, 0, 0});
    for (uint8_t depth : {1, 4, 12, 40, 48, 64, 255}) {
        out.push_back({2, 9, 3, depth, 0x00, 0, 0, 0, 0, 0});
        out.push_back({10, 9, 3, depth, 0x20, 0, 0, 0, 0, 0});
    }
    // Grey, plain and run-length.
    for (uint8_t depth : {8, 16})
        for (uint8_t type : {3, 11}) {
            out.push_back({type, 17, 9, depth, 0x00, 0, 0, 0, 0, 0});
            out.push_back({type, 17, 9, depth, 0x20, 0, 0, 0, 0, 0});
        }
    // Streams long enough to cross the decoder's buffer ends many times.
    out.push_back({10, 200, 30, 24, 0x00, 0, 0, 0, 0, 0});
    out.push_back({10, 257, 9, 32, 0x20, 0, 0, 0, 0, 0});
    out.push_back({11, 300, 40, 8, 0x00, 0, 0, 0, 0, 0});
    out.push_back({9, 129, 70, 8, 0x00, 1, 16, 0, 200, 0});
    // Identification fields, and a colour map a deep image skips.
    out.push_back({2, 10, 4, 24, 0x00, 0, 0, 0, 0, 255});
    out.push_back({10, 10, 4, 24, 0x20, 0, 0, 0, 0, 17});
    // The picture is true colour, so the map's 300 entries and the 5 identification bytes have to
    // be passed over to reach the pixels.
    out.push_back({2, 10, 4, 24, 0x00, 1, 24, 0, 300, 5});
    out.push_back({10, 10, 4, 16, 0x00, 1, 32, 4, 40, 0});
    // Nothing to a side.
    out.push_back({2, 0, 5, 24, 0x00, 0, 0, 0, 0, 0});
    out.push_back({10, 7, 0, 24, 0x00, 0, 0, 0, 0, 0});
    out.push_back({2, 0, 0, 32, 0x00, 0, 0, 0, 0, 0});
    return out;
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A round-trip input: load buffer, shape byte, two size bytes (and a third for
// wide rows), palette seed, pixel program.
Bytes roundTrip(uint16_t loadBuffer, uint8_t shape, uint8_t a, uint8_t b, const Bytes& program) {
    Bytes out = {uint8_t(loadBuffer), uint8_t(loadBuffer >> 8), shape, a, b};
    // saveImage reads a height byte here for wide rows, and 0 makes one row. Without it the
    // palette seed would be taken as the height and the program would start a byte late.
    if ((shape >> 5) == 5) out.push_back(0);
    out.push_back(static_cast<uint8_t>(a * 7 + b));
    out.insert(out.end(), program.begin(), program.end());
    return out;
}

// Runs of 2, 128, 129, 256 and 257 pixels between literal stretches.
Bytes pixelProgram(uint32_t seed) {
    Bytes p;
    // The header is the count less one with bit 7 clear, so a count may be 1 to 128. Four bytes
    // are written per pixel, which fits 32-bit images; at 8 bits saveImage takes one per pixel and
    // reads the others as further ops.
    auto literal = [&](uint32_t count) {
        p.push_back(static_cast<uint8_t>(count - 1));
        for (uint32_t i = 0; i < count * 4; ++i) p.push_back(static_cast<uint8_t>(mix(seed + i) >> 3));
    };
    // The length less one is split over two bytes: 257 gives 0x81 and 0x00, 129 gives 0x80 and
    // 0x80.
    auto run = [&](uint32_t count) {
        p.push_back(static_cast<uint8_t>(0x80 | ((count - 1) >> 8)));
        p.push_back(static_cast<uint8_t>(count - 1));
        for (uint32_t i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(mix(seed * 3 + count + i)));
    };
    // The lengths lie around 128, the most a TGA packet can hold. At 32 bits they add up to 911
    // pixels, after which saveImage starts the program over.
    literal(3);
    run(2);
    literal(1);
    run(128);
    literal(5);
    run(129);
    run(256);
    literal(128);
    run(257);
    literal(2);
    return p;
}

}  // namespace

// The 14 bytes loadParams takes, in its order, with 16-bit values low byte first.
SeedBytes encodeLoadParams(uint8_t depthChoice, uint8_t widthChoice, uint16_t widthValue,
                           uint8_t bufferChoice, uint16_t bufferValue, uint8_t bandChoice,
                           uint16_t first, uint16_t count, uint8_t stopChoice, uint8_t stopRow) {
    return {depthChoice, widthChoice, uint8_t(widthValue), uint8_t(widthValue >> 8),
            bufferChoice, uint8_t(bufferValue), uint8_t(bufferValue >> 8),
            bandChoice, uint8_t(first), uint8_t(first >> 8), uint8_t(count), uint8_t(count >> 8),
            stopChoice, stopRow};
}

std::vector<SeedBytes> seedFiles() {
    std::vector<Bytes> files;
    for (const Sample& s : makeSampleSet()) files.push_back(s.file);
    uint32_t seed = 1;
    for (const Shape& s : shapes()) files.push_back(makeFile(s, seed++));
    // Cut short: at a packet header, inside a run value, inside a raw pixel.
    const Bytes longStream = makeFile({10, 200, 30, 24, 0x00, 0, 0, 0, 0, 0}, 99);
    // This stream has no identification and no map, so its first packet header sits right behind
    // the file header and the cuts at 1 and 3 bytes fall just after that header and inside the
    // pixel value.
    for (size_t cut : {size_t(TGA_HEADER_SIZE), size_t(TGA_HEADER_SIZE + 1), size_t(TGA_HEADER_SIZE + 3), longStream.size() / 2, longStream.size() - 1})
        files.emplace_back(longStream.begin(), longStream.begin() + cut);
    files.push_back(Bytes(longStream.begin(), longStream.begin() + TGA_HEADER_SIZE));
    return files;
}

// A name that matches no branch gives an empty list.
std::vector<SeedBytes> seedInputs(const std::string& target) {
    std::vector<Bytes> out;
    const std::vector<Bytes> files = seedFiles();
    // The ordinary load: depth chosen by the kernel, the file's own width, a 4096-byte buffer, the
    // whole picture and no stop.
    const Bytes plainLoad = encodeLoadParams(6, 0, 0, 2, 0, 0, 0, 0, 0, 0);
    if (target == "info") {
        // The first byte moves the handle's start through beginning, end and middle; the second
        // varies the record's fill.
        for (size_t i = 0; i < files.size(); ++i)
            out.push_back(concat({uint8_t(i % 3), uint8_t(0x5A + i)}, files[i]));
    } else if (target == "load") {
        for (size_t i = 0; i < files.size(); ++i) {
            out.push_back(concat(plainLoad, files[i]));
            switch (i % 5) {
                // An input buffer of one byte.
                case 0: out.push_back(concat(encodeLoadParams(6, 0, 0, 4, 0, 0, 0, 0, 0, 0), files[i])); break;
                // A 24-bit bitmap 3 pixels wider than the file, a 100-byte buffer and a band from
                // row 2, reduced to fit the height.
                case 1: out.push_back(concat(encodeLoadParams(2, 1, 3, 0, 100, 1, 2, 3, 0, 0), files[i])); break;
                // A bitmap 5000 pixels wide and a band of one row, with stop value 2 set for row
                // 1.
                case 2: out.push_back(concat(encodeLoadParams(6, 3, 5000, 0, 9000, 1, 0, 1, 3, 1), files[i])); break;
                // The band is read as signed here: it starts at row -1 and asks for 2 rows.
                case 3: out.push_back(concat(encodeLoadParams(0, 0, 0, 0, 2049, 2, 0xFFFF, 2, 0, 0), files[i])); break;
                // Width INT32_MAX at 32 bits, to strain the row size arithmetic, with a stop of
                // -100 at row 0.
                default: out.push_back(concat(encodeLoadParams(3, 6, 1, 7, 0, 0, 0, 0, 5, 0), files[i])); break;
            }
        }
    } else if (target == "round_trip") {
        for (uint8_t depth = 0; depth < 4; ++depth)
            for (uint8_t rle = 0; rle < 2; ++rle)
                for (uint8_t origin = 0; origin < 4; ++origin) {
                    const uint8_t shape = uint8_t(depth | rle << 2 | origin << 3);
                    // 10 by 5 pixels here and 256 by 4 in the next, whose 1024 pixels outlast the
                    // program at 32 bits.
                    out.push_back(roundTrip(4096, shape, 9, 4, pixelProgram(depth * 8 + origin)));
                    out.push_back(roundTrip(2048, shape, 255, 3, pixelProgram(depth + 40)));
                }
        for (uint8_t depth = 0; depth < 4; ++depth) {
            // One row of 40000 pixels. The four after it are 0 by 4, 4 by 0, 65536 by 2 and 3 by
            // 70000; the last two must be refused.
            out.push_back(roundTrip(8192, uint8_t(depth | 4 | 5 << 5), 0x9C, 0x3F, pixelProgram(depth)));
            out.push_back(roundTrip(0, uint8_t(depth | 4 | 6 << 5), 1, 3, {}));
            out.push_back(roundTrip(0, uint8_t(depth | 6 << 5), 0, 3, {}));
            out.push_back(roundTrip(0, uint8_t(depth | 4 | 7 << 5), 1, 1, {}));
            out.push_back(roundTrip(0, uint8_t(depth | 7 << 5), 0, 2, {}));
        }
    } else if (target == "tool_input") {
        return toolInputSeeds();
    } else if (target == "faults") {
        // Eight bytes in the order faultPlan reads them: allocation, flags, read and its count,
        // write and its count, pieces, seed. Pieces 0x05 limits reads to 1 + 5 * 73 = 366 bytes
        // and 0x47 to 1 + 7 * 73 = 512.
        const Bytes plans[] = {
            {1, 0, 0, 0, 0, 0, 0, 0},      // the first allocation fails
            {2, 0, 0, 0, 0, 0, 0, 0},      // the second
            {2, 1, 0, 0, 0, 0, 0, 0},      // every one from the second on
            {0, 0x0E, 0, 0, 0, 0, 0, 0},   // the open fails
            {0, 0, 1, 17, 0, 0, 0, 0},     // the header read comes up a byte short
            {0, 0, 3, 0, 0, 0, 0, 0},      // the third read delivers nothing
            {0, 0, 4, 9, 0, 0, 0, 0},      // the fourth read delivers 9 bytes
            {0, 0, 0, 0, 1, 0, 0, 0},      // the first write writes nothing
            {0, 0, 0, 0, 2, 100, 0, 0},    // the second write stops at 100 bytes
            {0, 0, 0, 0, 5, 1, 0, 0},      // the fifth write writes a byte
            {0, 0, 0, 0, 0, 0, 0x05, 7},   // reads in random pieces
            {0, 0, 0, 0, 0, 0, 0x47, 0},   // reads in fixed pieces
        };
        // Thins out the product of files and plans: file 0 gets every plan, file 3 steps by 4 and
        // takes plans 0, 4 and 8. The leading 0 selects the load mode.
        for (size_t i = 0; i < files.size(); i += 3)
            for (size_t k = 0; k < std::size(plans); k += 1 + i % 4)
                out.push_back(concat(concat({0}, plans[k]), concat(plainLoad, files[i])));
        // Mode 1 puts the faults into the save, mode 2 saves cleanly and puts them into the load.
        // The images are 21 by 6, and odd depth choices use the second origin.
        for (uint8_t depth = 0; depth < 4; ++depth)
            for (uint8_t rle = 0; rle < 2; ++rle)
                for (const Bytes& plan : plans)
                    for (uint8_t mode : {1, 2})
                        out.push_back(concat(concat({mode}, plan),
                                             roundTrip(2048, uint8_t(depth | rle << 2 | (depth & 1) << 3), 20,
                                                       5, pixelProgram(depth + rle))));
    }
    return out;
}

}  // namespace fuzz
