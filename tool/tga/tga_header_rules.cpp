/*
 * Decides from a file's facts, before any pixel is decoded, whether it can be read, and gives the
 * reason in words with a result code. headerRefusal judges the types, the depth and the colour
 * map; sizeRefusal compares the declared layout with the bytes present, using rowsTheBytesHold.
 * headerRefusal belongs first, because the row count divides by the bytes per pixel and so needs a
 * depth already accepted. A default Refusal, or an empty string from tgaSizeRefusal, means no
 * objection.
 */
#include "tool/tga/tga_header_rules.h"

#include "host/result.h"
#include "kernel/kernel.h"

namespace {

std::string typeWords(const TgaFacts& f) {
    const char* kind = f.mapped() ? "colour-mapped" : f.grey() ? "grey" : "true-colour";
    return std::string(kind) + (f.runLength() ? " run-length" : "") + " image (type " +
           std::to_string(f.imageType) + ")";
}

bool depthRead(const TgaFacts& f) {
    const uint32_t d = f.pixelDepth;
    if (f.mapped()) return d == TGA_MAPPED_PIXEL_DEPTH;
    if (f.grey()) return d == 8 || d == 16;
    return d == 8 || d == 15 || d == 16 || d == 24 || d == 32;
}

std::string depthsRead(const TgaFacts& f) {
    if (f.mapped()) return std::to_string(TGA_MAPPED_PIXEL_DEPTH);
    if (f.grey()) return "8 and 16";
    return "8, 15, 16, 24 and 32";
}

Refusal refuse(std::string words, int32_t code) {
    return Refusal{std::move(words), code};
}

}  // namespace

Refusal headerRefusal(const TgaFacts& f) {
    // This must come first: without a whole header the other fields still hold their default
    // zeros, and the file would be reported as image type 0.
    if (!f.wholeHeader) {
        if (f.fileBytes == 0) return refuse("empty file", RESULT_FAILED);
        return refuse("only " + std::to_string(f.fileBytes) + " bytes, too short for a TGA header",
                      RESULT_FAILED);
    }
    if (f.colorMapType > 1)
        return refuse("not a TGA file: colour-map type " + std::to_string(f.colorMapType) +
                          " (0 or 1 expected)",
                      RESULT_BAD_FORMAT);
    const uint8_t t = f.imageType;
    if (t == 0)
        return refuse("image type 0: the file holds no image", RESULT_BAD_FORMAT);
    if (!isColorMappedType(t) && !isTrueColorType(t) && !isGreyType(t))
        return refuse("not a TGA file this tool reads: image type " + std::to_string(t) +
                          " (1, 2, 3, 9, 10 or 11 expected)",
                      RESULT_BAD_FORMAT);
    if (!depthRead(f))
        return refuse(typeWords(f) + " of " + std::to_string(f.pixelDepth) +
                          " bits per pixel: this type is read at " + depthsRead(f) +
                          " bits per pixel",
                      RESULT_BAD_FORMAT);
    // With no entries colorMapBytes() is 0 and the limit check below is skipped, so a mapped image
    // without a map has to be caught here.
    if (f.mapped() && f.colorMapLength == 0)
        return refuse(typeWords(f) + " declares no colour map", RESULT_BAD_FORMAT);
    // The test goes by pixel depth, so the limits also bind an 8-bit grey or true-colour image
    // that carries a map. A map in front of deeper pixels is only stepped over and is not limited
    // here.
    if (f.filterReadsColorMap()) {
        const uint32_t bytes = f.colorMapBytes();
        if (f.colorMapLength > TGA_PALETTE_ENTRIES || bytes > TGA_COLOR_MAP_LIMIT)
            return refuse("its colour map of " + std::to_string(f.colorMapLength) + " entries (" +
                              std::to_string(bytes) +
                              " bytes) is larger than this filter reads (" +
                              std::to_string(TGA_PALETTE_ENTRIES) + " entries, " +
                              std::to_string(TGA_COLOR_MAP_LIMIT) + " bytes)",
                          RESULT_BAD_FORMAT);
    }
    return {};
}

std::string tgaSizeRefusal(uint64_t width, uint64_t height) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) return "the image has no pixels (" + size + ")";
    if (width > kLargestTgaSide || height > kLargestTgaSide)
        return "an image of " + size + " pixels is more than a TGA file holds (" +
               std::to_string(kLargestTgaSide) + " x " + std::to_string(kLargestTgaSide) + " at most)";
    return {};
}

uint32_t rowsTheBytesHold(const TgaFacts& f) {
    // A zero width would divide by zero below; such rows need no bytes, so all of them count as
    // held.
    if (f.width == 0) return f.height;
    // Besides answering for missing pixel data, this keeps the unsigned subtraction below from
    // wrapping to a huge count.
    if (f.pixelDataLimit() <= f.pixelDataStart()) return 0;
    const uint64_t held = f.pixelDataLimit() - f.pixelDataStart();
    // Run-length data give only an upper bound: the smallest packet is a count byte and one pixel,
    // and it can cover 128 pixels. At 24 bits, 40 bytes make at most 40 / 4 = 10 packets or 1280
    // pixels, so 12 rows of width 100. Raw data give the exact number of whole pixels.
    uint64_t pixels = f.runLength() ? held / (1u + f.pixelBytes()) * TGA_PACKET_MAX_PIXELS
                                    : held / f.pixelBytes();
    const uint64_t rows = pixels / f.width;
    return rows < f.height ? static_cast<uint32_t>(rows) : f.height;
}

Refusal sizeRefusal(const TgaFacts& f, bool keepPartial) {
    const uint64_t idEnd = TGA_HEADER_SIZE + f.idLength;
    if (f.fileBytes < idEnd)
        return refuse("truncated: the file ends inside its identification field", RESULT_READ_FAILED);
    const uint32_t mapBytes = f.colorMapBytes();
    if (mapBytes > 0 && f.fileBytes < idEnd + mapBytes) {
        // A short map that the filter would read is reported as bad format, one that it would only
        // step over as a failed read.
        const int32_t code = f.filterReadsColorMap() ? RESULT_BAD_FORMAT : RESULT_READ_FAILED;
        return refuse(f.fileBytes == idEnd ? "truncated: the file ends before its colour map"
                                           : "truncated: the file ends inside its colour map",
                      code);
    }
    const uint32_t rows = rowsTheBytesHold(f);
    if (rows >= f.height) return {};
    // Tested before keepPartial, so even a partial decode needs one whole row.
    if (rows == 0 && f.height > 0)
        return refuse("truncated: the file ends before the first complete row", RESULT_READ_FAILED);
    if (keepPartial) return {};
    if (!f.runLength())
        return refuse("truncated: the pixel data end after " + std::to_string(rows) + " of " +
                          std::to_string(f.height) + " rows",
                      RESULT_READ_FAILED);
    return refuse("truncated: its " + std::to_string(f.pixelDataLimit() - f.pixelDataStart()) +
                      " bytes of run-length data hold at most " + std::to_string(rows) + " of " +
                      std::to_string(f.height) + " rows",
                  RESULT_READ_FAILED);
}

uint64_t decodedBitmapBytes(const TgaFacts& f) {
    const uint64_t depth = static_cast<uint64_t>(kernelBitmapDepthFor(f.pixelDepth));
    // Rounds each row up to a multiple of 4 bytes. At a bitmap depth of 24 and width 5, 120 + 31 =
    // 151 bits shift down to 18 and mask to 16, for 15 bytes of pixels.
    const uint64_t paddedRow = ((depth * f.width + 31) >> 3) & ~uint64_t(3);
    return paddedRow * f.height;
}
