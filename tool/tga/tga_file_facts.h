#pragma once

// What a TGA file says about itself, as the host reads it without the
// filter: the 18 header bytes, and the TGA 2.0 footer and extension area at
// its end. The filter's own query sees only the header and answers within
// its own limits; the tool decides from these facts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tga/tga_format.h"

// The extension area that a TGA 2.0 footer points to. Text fields are cut at
// their first zero byte and kept as the bytes the file holds.
struct TgaExtension {
    std::string authorName;
    std::string comments[4];
    uint16_t stamp[6] = {};  // month, day, year, hour, minute, second
    std::string jobName;
    uint16_t jobTime[3] = {};  // hours, minutes, seconds
    std::string softwareId;
    uint16_t softwareVersion = 0;  // times 100
    char softwareLetter = ' ';
    uint32_t keyColor = 0;  // alpha, red, green, blue from the top byte down
    uint16_t aspect[2] = {};  // pixel aspect ratio: numerator, denominator
    uint16_t gamma[2] = {};   // numerator, denominator
    uint32_t colorCorrectionOffset = 0;
    uint32_t postageStampOffset = 0;
    uint32_t scanLineOffset = 0;
    uint8_t attributesType = 0;
};

struct TgaFacts {
    uint64_t fileBytes = 0;
    bool wholeHeader = false;  // the file holds all 18 header bytes

    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t colorMapFirst = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntrySize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelDepth = 0;
    uint8_t descriptor = 0;
    std::string idField;  // the identification field's bytes, as far as the file holds them

    bool hasFooter = false;  // the last 26 bytes are a TGA 2.0 footer
    uint32_t extensionOffset = 0;
    uint32_t developerOffset = 0;
    std::optional<TgaExtension> extension;  // only when it is whole and sound
    // Why a footer or extension area was set aside, in words; the image is
    // then read as a file without one.
    std::vector<std::string> warnings;

    uint8_t attributeBits() const { return descriptor & 0x0F; }
    bool rightToLeft() const { return (descriptor & 0x10) != 0; }
    bool topFirst() const { return (descriptor & TGA_DESCRIPTOR_TOP_TO_BOTTOM) != 0; }
    bool runLength() const { return isRunLengthType(imageType); }
    bool mapped() const { return isColorMappedType(imageType); }
    bool grey() const { return isGreyType(imageType); }
    // Bytes of the colour map that sit between the identification field and
    // the pixels; a colour-mapped type with type 0 but a length still has one.
    uint32_t colorMapBytes() const;
    // The filter reads the colour map of 8-bit pixels and steps over any other.
    bool filterReadsColorMap() const { return colorMapBytes() > 0 && pixelDepth <= 8; }
    uint32_t pixelDataStart() const { return TGA_HEADER_SIZE + idLength + colorMapBytes(); }
    uint32_t pixelBytes() const { return bytesPerPixelOf(pixelDepth); }
    // Where the pixel data must end at the latest: before the TGA 2.0 parts
    // that a sound footer places after them.
    uint64_t pixelDataLimit() const;
};

// The facts that the 18 header bytes alone give, of a file of fileBytes
// bytes (its footer not looked at).
TgaFacts tgaHeaderFacts(const uint8_t* header, uint64_t fileBytes);

// Reads the facts from the file open on descriptor fd, of fileBytes bytes,
// at 64-bit offsets (a footer past 2 GiB is read too). The descriptor's
// position is kept.
TgaFacts readTgaFacts(int fd, uint64_t fileBytes);

// "top-left", "top-right", "bottom-left" or "bottom-right".
const char* originName(const TgaFacts& facts);
