#pragma once

// The image file formats the tool reads and writes besides TGA, and how a
// format is told from a file's name, a name given with --format, or the
// file's first bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class ByteSink;
class ByteSource;
class ImageReader;
class ImageWriter;
struct ImageShape;
struct WriteOptions;

// ppm and pgm are the two Netpbm maps a writer can be asked for by name;
// pnm lets the image choose between them. All three read alike.
enum class ImageFormat { tga, png, jpeg, bmp, gif, tiff, pam, ppm, pgm, pnm };

// How a format's files are opened, where this build reads or writes them.
using ReaderOpener = std::unique_ptr<ImageReader> (*)(std::unique_ptr<ByteSource> source,
                                                      std::string* error);
using WriterOpener = std::unique_ptr<ImageWriter> (*)(std::unique_ptr<ByteSink> sink,
                                                      ImageFormat format, const ImageShape& shape,
                                                      const WriteOptions& options,
                                                      std::string* error);

// One row of the table of formats that every list of them is read from.
struct FormatRow {
    ImageFormat format;
    const char* name;   // lower case, as --format takes it
    const char* title;  // as a message names it: PNG, JPEG, ...
    // Its extensions without the dot, the one an output is given first;
    // each is a --format name as well.
    const char* const* extensions;
    bool keepsAlpha;  // its files hold alpha
    // Null where this build has no reader or writer of the format: TGA is
    // read through the filter and written by encode, never by decode.
    ReaderOpener openReader;
    WriterOpener openWriter;
};

// The row of a format.
const FormatRow& formatRow(ImageFormat format);

// The extension, with its dot, that an output in the format is given.
std::string outputExtension(ImageFormat format);

// Whether the format's files hold alpha.
bool formatKeepsAlpha(ImageFormat format);

// The formats encode reads (TGA among them) in words: "PNG, JPEG, ... or TGA".
std::string readableFormatList();

// The writable format that a file name asks for by its extension; false
// when it names none of them.
bool outputFormatFor(std::string_view path, ImageFormat* format);

// The extensions of the formats decode writes, in words: ".png, .jpg, ... or .pnm".
std::string writableExtensions();

// The one message for an output name whose extension names a format this
// tool does not write, whatever the extension.
std::string cannotWrite(const std::string& path);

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

// The format an input is read as: the one named (by --format) when it names
// one, else the one its first bytes announce; TGA, which has no signature,
// otherwise, so that the filter judges every file that is nothing else.
ImageFormat formatToRead(std::string_view named, const uint8_t* head, size_t size);

// What is said of a file that is none of the formats the tool reads.
std::string notAnImageTheToolReads();

// The lower-case name of a format, as --format takes it.
const char* formatName(ImageFormat format);

// The name a message uses for a format: PNG, JPEG, ...
const char* formatTitle(ImageFormat format);

// Whether this build reads the format through tool/formats (TGA goes
// through the filter and is not one of them).
inline bool formatIsReadable(ImageFormat format) {
    return formatRow(format).openReader != nullptr;
}

// Whether this build writes the format (decode's outputs).
inline bool formatIsWritable(ImageFormat format) {
    return formatRow(format).openWriter != nullptr;
}
