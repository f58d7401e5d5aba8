/*
 * Holds what is known of the image formats in one constant table, kFormats, and answers the other
 * parts of the tool from it. The preprocessor picks the openers in its rows: Windows codecs under
 * TGA_USE_WIC, otherwise the libraries the build was given, with null where there is none. A name
 * or an extension is matched against the table by lookUp, while first bytes are matched by
 * formatFromBytes; formatToRead tries the given name before the bytes. The lists used in messages
 * are built from the same rows, so they follow what the build can open.
 */
#include "tool/formats/image_format.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tool/formats/format_readers.h"
#include "tool/formats/format_writers.h"

namespace {

// The loops over a list carry no count and stop at the null, so a list without it would be read
// past its end.
constexpr const char* kTgaExtensions[] = {"tga", "tpic", "icb", "vda", "vst", nullptr};
constexpr const char* kPngExtensions[] = {"png", nullptr};
constexpr const char* kJpegExtensions[] = {"jpg", "jpeg", nullptr};
constexpr const char* kBmpExtensions[] = {"bmp", nullptr};
constexpr const char* kGifExtensions[] = {"gif", nullptr};
constexpr const char* kTiffExtensions[] = {"tif", "tiff", nullptr};
constexpr const char* kPamExtensions[] = {"pam", nullptr};
constexpr const char* kPpmExtensions[] = {"ppm", nullptr};
constexpr const char* kPgmExtensions[] = {"pgm", nullptr};
constexpr const char* kPnmExtensions[] = {"pnm", nullptr};

// The openers in one shape: each reader and writer takes what it needs.
template <std::unique_ptr<ImageWriter> (*Open)(std::unique_ptr<ByteSink>, const ImageShape&,
                                               const WriteOptions&, std::string*)>
std::unique_ptr<ImageWriter> withOptions(std::unique_ptr<ByteSink> sink, ImageFormat,
                                         const ImageShape& shape, const WriteOptions& options,
                                         std::string* error) {
    // Open is a template argument, so each instance is a plain function of the WriterOpener shape
    // that the constant table can point at. The format is dropped because Open has no parameter
    // for it.
    return Open(std::move(sink), shape, options, error);
}

// Drops the options as well as the format, since openBmpWriter takes neither: a PNG level, a JPEG
// quality or metadata changes nothing in a BMP.
std::unique_ptr<ImageWriter> bmpWriter(std::unique_ptr<ByteSink> sink, ImageFormat,
                                       const ImageShape& shape, const WriteOptions&,
                                       std::string* error) {
    return openBmpWriter(std::move(sink), shape, error);
}

// Passes the format on because four rows (pam, ppm, pgm and pnm) share this one opener, and only
// that argument tells them apart.
std::unique_ptr<ImageWriter> pnmWriter(std::unique_ptr<ByteSink> sink, ImageFormat format,
                                       const ImageShape& shape, const WriteOptions&,
                                       std::string* error) {
    return openPnmWriter(std::move(sink), format, shape, error);
}

#if defined(TGA_USE_WIC)
// Windows: the system's codecs, by the container of each format.
template <ImageFormat F>
std::unique_ptr<ImageReader> wicReader(std::unique_ptr<ByteSource> source, std::string* error) {
    // ReaderOpener has no format parameter, so the format is fixed at compile time through F. The
    // writers need no such wrapper: WriterOpener hands openWicWriter the format with each call.
    return openWicReader(std::move(source), F, error);
}
constexpr ReaderOpener kPngReader = &wicReader<ImageFormat::png>;
constexpr WriterOpener kPngWriter = &openWicWriter;
constexpr ReaderOpener kJpegReader = &wicReader<ImageFormat::jpeg>;
constexpr WriterOpener kJpegWriter = &openWicWriter;
constexpr ReaderOpener kGifReader = &wicReader<ImageFormat::gif>;
constexpr WriterOpener kGifWriter = &openWicWriter;
constexpr ReaderOpener kTiffReader = &wicReader<ImageFormat::tiff>;
constexpr WriterOpener kTiffWriter = &openWicWriter;
#else
#if defined(TGA_HAVE_PNG)
constexpr ReaderOpener kPngReader = &openPngReader;
constexpr WriterOpener kPngWriter = &withOptions<openPngWriter>;
#else
// A null here makes formatIsReadable and formatIsWritable false, which drops the format from the
// lists. Callers must ask those two before they call an opener from the table.
constexpr ReaderOpener kPngReader = nullptr;
constexpr WriterOpener kPngWriter = nullptr;
#endif
#if defined(TGA_HAVE_JPEG)
constexpr ReaderOpener kJpegReader = &openJpegReader;
constexpr WriterOpener kJpegWriter = &withOptions<openJpegWriter>;
#else
constexpr ReaderOpener kJpegReader = nullptr;
constexpr WriterOpener kJpegWriter = nullptr;
#endif
#if defined(TGA_HAVE_GIF)
constexpr ReaderOpener kGifReader = &openGifReader;
#else
constexpr ReaderOpener kGifReader = nullptr;
#endif
// GIF is read through giflib, which writes no GIF here; no TIFF library.
constexpr WriterOpener kGifWriter = nullptr;
constexpr ReaderOpener kTiffReader = nullptr;
constexpr WriterOpener kTiffWriter = nullptr;
#endif

// In the order the lists of formats name them. The Netpbm maps read alike;
// ppm and pgm are the two a writer can be asked for by name, and pnm lets
// the image choose between them.
constexpr FormatRow kFormats[] = {
    {ImageFormat::png, "png", "PNG", kPngExtensions, true, kPngReader, kPngWriter},
    {ImageFormat::jpeg, "jpeg", "JPEG", kJpegExtensions, false, kJpegReader, kJpegWriter},
    {ImageFormat::bmp, "bmp", "BMP", kBmpExtensions, true, &openBmpReader, &bmpWriter},
    {ImageFormat::gif, "gif", "GIF", kGifExtensions, false, kGifReader, kGifWriter},
    {ImageFormat::tiff, "tiff", "TIFF", kTiffExtensions, true, kTiffReader, kTiffWriter},
    {ImageFormat::pam, "pam", "PAM", kPamExtensions, true, &openPnmReader, &pnmWriter},
    {ImageFormat::ppm, "ppm", "PPM", kPpmExtensions, false, &openPnmReader, &pnmWriter},
    {ImageFormat::pgm, "pgm", "PGM", kPgmExtensions, false, &openPnmReader, &pnmWriter},
    {ImageFormat::pnm, "pnm", "PNM", kPnmExtensions, false, &openPnmReader, &pnmWriter},
    {ImageFormat::tga, "tga", "TGA", kTgaExtensions, true, nullptr, nullptr},
};

// Extensions and --format names are looked up alike: each is a name of its own.
bool lookUp(std::string_view word, ImageFormat* format) {
    std::string lower(word);
    // tolower is undefined for negative values other than EOF, and a byte above 127 in a file name
    // can be a negative char, hence the cast.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const FormatRow& row : kFormats) {
        bool named = lower == row.name;
        // Extensions are tried only when the row's name did not match: "jpg" misses the name
        // "jpeg" and then matches the first extension. An empty word equals no entry, so it ends
        // in false.
        for (const char* const* e = row.extensions; *e != nullptr && !named; ++e) named = lower == *e;
        if (named) {
            *format = row.format;
            return true;
        }
    }
    // *format is left untouched when nothing matches.
    return false;
}

// "a, b, c or d"
std::string inWords(const std::vector<std::string>& items) {
    // The separator goes before each item but the first, and the last one gets " or ". Three items
    // give "a, b or c", two give "a or b", one stands alone, and none gives an empty string.
    std::string words;
    for (size_t i = 0; i < items.size(); ++i)
        words += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return words;
}

// A fixed set of six characters, so that the test after a Netpbm magic does not change with the
// locale as std::isspace can.
bool isSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool formatFromExtension(std::string_view path, ImageFormat* format) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a directory: in "a.png/b" the dot is at 1 and the
    // slash at 5, so there is no extension. Both kinds of slash count on every platform.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    // A name that is only an extension counts too: in "dir/.png" the dot at 4 follows the slash at
    // 3, and the file is taken as PNG.
    return lookUp(path.substr(dot + 1), format);
}

// No dot is stripped, so "png" is known and ".png" is not. The extensions serve as names here too,
// "tpic" for TGA included.
bool formatFromName(std::string_view name, ImageFormat* format) {
    return lookUp(name, format);
}

// Each test checks size before it touches head, so a short or empty input is simply not
// recognised. No two signatures can match the same bytes, so the order of the tests does not
// matter. "P1" to "P6" followed by white space all give pnm; ppm and pgm never come from here.
bool formatFromBytes(const uint8_t* head, size_t size, ImageFormat* format) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(head, png, 8) == 0) {
        *format = ImageFormat::png;
    } else if (size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) {
        *format = ImageFormat::jpeg;
    } else if (size >= 6 && std::memcmp(head, "GIF8", 4) == 0 && (head[4] == '7' || head[4] == '9') &&
               head[5] == 'a') {
        *format = ImageFormat::gif;
    } else if (size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) {
        *format = ImageFormat::tiff;
    } else if (size >= 2 && head[0] == 'B' && head[1] == 'M') {
        *format = ImageFormat::bmp;
    } else if (size >= 3 && head[0] == 'P' && head[1] == '7' && isSpace(head[2])) {
        *format = ImageFormat::pam;
    } else if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' && isSpace(head[2])) {
        *format = ImageFormat::pnm;
    } else {
        return false;
    }
    return true;
}

ImageFormat formatToRead(std::string_view named, const uint8_t* head, size_t size) {
    ImageFormat format = ImageFormat::tga;
    // A known name wins without a look at the bytes, even when they announce another format. An
    // unknown name is not reported here but falls through to the bytes.
    if (!named.empty() && formatFromName(named, &format)) return format;
    if (formatFromBytes(head, size, &format)) return format;
    return ImageFormat::tga;
}

// The reference points into the constant table, so it stays valid for the whole run, as do the
// strings reached through it.
const FormatRow& formatRow(ImageFormat format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format) return row;
    // Each enumerator has a row now. A new one added without a row would end here and pass for
    // PNG.
    return kFormats[0];
}

const char* formatName(ImageFormat format) {
    return formatRow(format).name;
}

const char* formatTitle(ImageFormat format) {
    return formatRow(format).title;
}

std::string outputExtension(ImageFormat format) {
    // Takes the first extension, not the name, so jpeg gives ".jpg" and tiff gives ".tif".
    // Reordering an extension list therefore changes the names of outputs.
    return std::string(".") + formatRow(format).extensions[0];
}

bool formatKeepsAlpha(ImageFormat format) {
    return formatRow(format).keepsAlpha;
}

std::string notAnImageTheToolReads() {
    return "not an image this tool reads (" + readableFormatList() + ")";
}

std::string readableFormatList() {
    // The Netpbm maps read alike: PPM names them all. TGA goes through the
    // filter, the others through this build's readers.
    std::vector<std::string> titles;
    // TGA has a null openReader and so has to be let in by name. A build without WIC, PNG, JPEG
    // and GIF gives "BMP, PAM, PPM or TGA".
    for (const FormatRow& row : kFormats)
        if (row.format != ImageFormat::pgm && row.format != ImageFormat::pnm &&
            (formatIsReadable(row.format) || row.format == ImageFormat::tga))
            titles.push_back(row.title);
    return inWords(titles);
}

bool outputFormatFor(std::string_view path, ImageFormat* format) {
    // The result goes to a local first, so *format changes only on success. A .tga path is
    // recognised but still gives false, because its row has no writer.
    ImageFormat named;
    if (!formatFromExtension(path, &named) || !formatIsWritable(named)) return false;
    *format = named;
    return true;
}

std::string writableExtensions() {
    // Lists every extension of a writable format, not just the first, so JPEG adds both .jpg and
    // .jpeg.
    std::vector<std::string> kept;
    for (const FormatRow& row : kFormats)
        for (const char* const* e = row.extensions; *e != nullptr; ++e)
            if (formatIsWritable(row.format)) kept.push_back(std::string(".") + *e);
    return inWords(kept);
}

std::string cannotWrite(const std::string& path) {
    std::string extension;
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    // The same rule as in formatFromExtension, but the dot and the letter case are kept, so that
    // the message shows the extension as it was typed.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) extension = path.substr(dot);
    return path + ": tgafilter writes no " + extension + " files (decode writes " + writableExtensions() +
           ", encode .tga)";
}
