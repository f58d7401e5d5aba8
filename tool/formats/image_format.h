#pragma once

// The image file formats the tool reads and writes besides TGA, and how a
// format is told from a file's name, a name given with --format, or the
// file's first bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

// ppm and pgm are the two Netpbm maps a writer can be asked for by name;
// pnm lets the image choose between them. All three read alike.
enum class ImageFormat { tga, png, jpeg, bmp, gif, tiff, pam, ppm, pgm, pnm };

// The format a file name asks for by its extension (case-insensitive:
// .tga .tpic .icb .vda .vst, .png, .jpg .jpeg, .bmp, .gif, .tif .tiff, .pam,
// .ppm, .pgm, .pnm); false when it names none of them.
bool formatFromExtension(std::string_view path, ImageFormat* format);

// The format a user names with --format (png, jpeg or jpg, bmp, gif, tiff
// or tif, pam, ppm, pgm, pnm, tga); false for any other name.
bool formatFromName(std::string_view name, ImageFormat* format);

// The format that a file's first bytes announce; false when they announce
// none. TGA has no signature, so it is never found this way.
bool formatFromBytes(const uint8_t* head, size_t size, ImageFormat* format);

// How many first bytes formatFromBytes needs at most.
constexpr size_t kSignatureBytes = 8;

// The lower-case name of a format, as --format takes it.
const char* formatName(ImageFormat format);

// The name a message uses for a format: PNG, JPEG, ...
const char* formatTitle(ImageFormat format);

// Whether this build reads the format through tool/formats (TGA goes
// through the filter and is not one of them).
bool formatIsReadable(ImageFormat format);

// Whether this build writes the format (decode's outputs).
bool formatIsWritable(ImageFormat format);
