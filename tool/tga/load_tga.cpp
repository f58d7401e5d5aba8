/*
 * Turns a TGA file into an Image of four-byte pixels by letting the filter decode and converting
 * its rows as they arrive. queryTga gathers the header's facts and the filter's report,
 * openTgaLoad adds the refusals, and loadTga then reserves the buffer and runs the filter. During
 * that run receiveRow works on a RowSink that loadTga owns, and rows are accepted only in file
 * order. Alpha, channels and top-first order are settled after the filter has returned, because
 * they depend on which rows came. The other functions word the results for the user.
 */
#include "tool/tga/load_tga.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "kernel/kernel.h"
#include "tga/tga_format.h"
#include "tool/tga/result_text.h"
#include "tool/tga/tga_header_rules.h"
#include "tool/tga/tga_pixels.h"

namespace {

// The plain reader's input buffer; the run-length reader takes what it can use.
constexpr uint32_t kInputBufferBytes = 64 * 1024;
// Returned by the row callback to stop a load that hands over a row the
// image cannot have; it is no result code of the filter's.
constexpr int32_t kStopStrayRow = 1000;

// A size that cannot be read comes back as 0, just as for an empty file; the error_code overload
// keeps the failure from throwing.
uint64_t fileSizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// Asked only after an open has failed, to put the likeliest reason into words. An error while
// looking counts as "no such file", since exists then gives false.
std::string whyNotOpened(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "no such file";
    if (std::filesystem::is_directory(path, ec)) return "is a folder, not a file";
    return "cannot be opened for reading";
}

}  // namespace

// Besides failed loads this words load->damage for a partial one, so the text must suit both. With
// RESULT_READ_FAILED, 10 rows decoded and 64 expected, it reads "truncated: the pixel data end
// after 10 of 64 rows", followed by the quoted code.
std::string loadFailure(int32_t code, uint32_t rowsDecoded, uint32_t rows, const TgaFacts& facts) {
    std::string words;
    switch (code) {
        case RESULT_READ_FAILED:
            words = rowsDecoded > 0
                        ? "truncated: the pixel data end after " + std::to_string(rowsDecoded) +
                              " of " + std::to_string(rows) + " rows"
                        : "truncated: the file ends before the first complete row";
            break;
        // One code stands for two causes here, so the facts pick the wording: a file whose colour
        // map the filter reads is taken to have failed on that map.
        case RESULT_BAD_FORMAT:
            words = facts.filterReadsColorMap() ? "its colour map cannot be read"
                                                : "not a TGA file this filter reads";
            break;
        case RESULT_NO_MEMORY: words = "not enough memory for a row"; break;
        case RESULT_FAILED: words = "not enough memory for the input buffer"; break;
        case RESULT_OPEN_FAILED: words = "cannot be opened for reading"; break;
        case RESULT_BAD_BPP: words = "the filter refused the bitmap's depth"; break;
        case kStopStrayRow: words = "the filter handed over a row outside the image"; break;
        default: words = "the load failed"; break;
    }
    return words + " " + quoteResult(code);
}

namespace {

// Where the row callback puts the rows: converted, in file order, into an
// image buffer that grows by a row as each is delivered.
struct RowSink {
    const std::string* file;
    // Holds exactly delivered rows at any time between callbacks.
    std::vector<uint8_t>* rgba;
    PixelConverter converter;
    // False until the first row has come; the converter takes its palette just once.
    bool paletteRead;
    uint32_t width;
    uint32_t height;
    uint32_t rowLimit;  // rows the buffer was reserved for
    // Both the count of rows stored and the index the next row must have.
    uint32_t delivered;
    // Running total of what convert returns, turned into a warning once the load has ended.
    uint64_t outsideMap;
    const TgaProgress* progress;
};

// Stores one row and returns 1 to let the filter go on; another value stops the load. The sink
// travels as the request's user data and is turned back into a pointer here.
int32_t TGA_CALL receiveRow(uint32_t context, void* bitmap, const uint8_t* row, uint32_t flags,
                            int32_t rowIndex, int32_t rowsInBuffer, uint32_t userData) {
    (void)context;
    (void)flags;
    auto* sink = reinterpret_cast<RowSink*>(static_cast<uintptr_t>(userData));
    // With 5 rows delivered only index 5 passes: a repeated, skipped or negative index stops the
    // load, as does a buffer of more than one row. The last test keeps the resize below inside the
    // reserved capacity.
    if (rowsInBuffer != 1 || rowIndex < 0 || static_cast<uint32_t>(rowIndex) != sink->delivered ||
        static_cast<uint32_t>(rowIndex) >= sink->rowLimit)
        return kStopStrayRow;
    // loadTga creates the bitmap without giving it a palette, so the colours are picked up from
    // the bitmap that comes with the first row, before that row is converted.
    if (!sink->paletteRead) {
        sink->converter.takePalette(static_cast<const uint8_t*>(bitmap));
        sink->paletteRead = true;
    }
    // Within the capacity reserved for rowLimit rows: nothing is allocated
    // here, so nothing can throw through the filter's frames.
    const size_t rowBytes = size_t(sink->width) * 4;
    sink->rgba->resize(rowBytes * (sink->delivered + 1));
    sink->outsideMap += sink->converter.convert(row, sink->rgba->data() + rowBytes * sink->delivered,
                                                sink->width);
    ++sink->delivered;
    // The share is of the header's height, not of rowLimit, so a file that ends early stops short
    // of 100: 50 rows of 200 report 25. The division relies on openTgaLoad having refused pictures
    // without pixels.
    if (*sink->progress)
        (*sink->progress)("reading", static_cast<int>(uint64_t(sink->delivered) * 100 / sink->height));
    return 1;
}

// Applies what the alpha rule leaves to the whole image: an alpha channel
// that is 0 everywhere is unused; premultiplied colour is divided out.
// Returns false when the alpha turned out unused.
bool settleAlpha(uint8_t* rgba, size_t pixels, AlphaKind kind) {
    // A single pixel with alpha above 0 keeps the channel in use, and the search ends there.
    bool anyAlpha = false;
    for (size_t i = 0; i < pixels && !anyAlpha; ++i) anyAlpha = rgba[4 * i + 3] != 0;
    if (!anyAlpha) {
        // Left at 0, these pixels would make the whole picture invisible.
        for (size_t i = 0; i < pixels; ++i) rgba[4 * i + 3] = 255;
        return false;
    }
    if (kind == AlphaKind::premultiplied) unpremultiplyPixels(rgba, pixels);
    return true;
}

// Turns the rows, delivered in file order, top first.
void putTopFirst(std::vector<uint8_t>& rgba, uint32_t width, uint32_t delivered) {
    const size_t rowBytes = size_t(width) * 4;
    // b is one past the lower row of the pair. With 5 rows, rows 0 and 4 change places, then 1 and
    // 3, and the loop ends at a = 2, b = 3 with the middle row untouched. With 0 or 1 rows nothing
    // is swapped.
    for (uint32_t a = 0, b = delivered; a + 1 < b; ++a, --b)
        std::swap_ranges(rgba.begin() + a * rowBytes, rgba.begin() + (a + 1) * rowBytes,
                         rgba.begin() + (b - 1) * rowBytes);
}

}  // namespace

int channelsFor(const TgaFacts& facts, bool alpha) {
    // Tested before grey and alpha, so an unmapped one-byte pixel gives one channel even when
    // alpha is passed as true.
    if (!facts.mapped() && facts.pixelBytes() == 1) return 1;  // grey, or 8-bit colour as grey
    if (facts.grey()) return alpha ? 2 : 1;
    return alpha ? 4 : 3;
}


bool queryTga(const FilterModule& filter, const std::string& path, TgaInfo* info,
              std::string* error, int32_t* code) {
    // One handle serves both the filter's info call and readTgaFacts, and is closed before any
    // result is judged, so the returns below have nothing to release.
    const HostHandle file = hostOpen(path.c_str(), HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
    if (file == HOST_INVALID_HANDLE) {
        *error = whyNotOpened(path);
        return false;
    }
    uint8_t request[InfoRequest::size];
    // Zeroed, so that a field the filter does not fill reads as 0.
    uint8_t fileInfo[FileInfo::size] = {};
    kernelInitInfoRequest(request, file, fileInfo);
    // The filter's verdict is kept but does not end the query: headerRefusal decides from the
    // facts alone whether the file is turned away.
    const int32_t result = filter.info(request);
    const TgaFacts facts = readTgaFacts(file, fileSizeOf(path));
    hostClose(file);

    if (const Refusal refusal = headerRefusal(facts)) {
        *error = refusal.words + " " + quoteResult(refusal.code);
        if (code != nullptr) *code = refusal.code;
        return false;
    }
    info->queryResult = result;
    info->facts = facts;
    info->alpha = alphaRuleFor(facts);
    info->imageType = facts.imageType;
    info->colorMapEntrySize = facts.colorMapType == 1 ? facts.colorMapEntrySize : 0;
    info->colorMapFirst = facts.colorMapType == 1 ? facts.colorMapFirst : 0;
    info->colorMapLength = facts.colorMapLength;
    // The letters below are appended, so a TgaInfo used before must be emptied first.
    info->compression.clear();
    // The filter gave no usable report, so its fields are filled from the header. The query still
    // succeeds, and queryResult keeps the filter's code for callers who want it.
    if (result != RESULT_OK) {
        info->format = facts.runLength() ? TGA_RLE : TGA_PLAIN;
        info->width = facts.width;
        info->height = facts.height;
        info->bitsPerPixel = facts.pixelDepth;
        info->imageSize = 0;
        info->viewOrigin = facts.topFirst() ? ORIGIN_TOP_LEFT : ORIGIN_BOTTOM_LEFT;
        info->colorOrder =
            facts.colorMapType == 1 && facts.colorMapLength > 0 && facts.pixelDepth <= 8
                ? COLOR_ORDER_PALETTE
                : COLOR_ORDER_DIRECT;
        return true;
    }
    info->format = get32le(fileInfo + FileInfo::format);
    info->width = get32le(fileInfo + FileInfo::width);
    info->height = get32le(fileInfo + FileInfo::height);
    info->bitsPerPixel = get32le(fileInfo + FileInfo::bitsPerPixel);
    info->imageSize = get32le(fileInfo + FileInfo::imageSize);
    info->viewOrigin = getSigned32le(fileInfo + FileInfo::viewOrigin);
    info->colorOrder = getSigned32le(fileInfo + FileInfo::colorOrder);
    // The name is a run of 16-bit units that ends at a zero unit or at the field's full length.
    // Units from 0x80 up become a question mark: 0x41, 0xE9, 0 gives "A?".
    for (uint32_t i = 0; i < FileInfo::compressionUnits; ++i) {
        const uint16_t unit = get16le(fileInfo + FileInfo::compression + 2 * i);
        if (unit == 0) break;
        info->compression += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return true;
}

bool openTgaLoad(const FilterModule& filter, const std::string& path,
                 const TgaLoadOptions& options, TgaInfo* info, TgaLoad* load, std::string* error) {
    // The caller's answer is copied and the file is not opened here; it must describe the same
    // file, since every later size comes from it.
    if (options.queried != nullptr)
        *info = *options.queried;
    else if (!queryTga(filter, path, info, error, &load->code))
        return false;
    // Added before the refusals, so a refused file still carries its header's warnings.
    for (const std::string& w : info->facts.warnings) load->warnings.push_back(w);
    // A picture without pixels has rows of no bytes, which no step after
    // this may be asked to divide by.
    if (const std::string empty = tgaSizeRefusal(info->facts.width, info->facts.height); !empty.empty()) {
        *error = empty;
        load->code = RESULT_BAD_FORMAT;
        return false;
    }
    // Nothing is allocated for what the file's bytes cannot hold.
    if (const Refusal refusal = sizeRefusal(info->facts, options.keepPartial)) {
        *error = refusal.words + " " + quoteResult(refusal.code);
        load->code = refusal.code;
        return false;
    }
    return true;
}

bool loadTga(const FilterModule& filter, const std::string& path, const TgaLoadOptions& options,
             const TgaProgress& progress, TgaLoad* load, std::string* error) {
    TgaInfo info;
    if (!openTgaLoad(filter, path, options, &info, load, error)) return false;
    const TgaFacts& facts = info.facts;
    // Checked before the buffer's size is worked out and reserved.
    if (!imageFitsMemory(facts.width, facts.height)) {
        *error = "image of " + std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                 " pixels is larger than this tool holds in memory";
        return false;
    }

    const AlphaKind alphaKind = info.alpha.kind;
    Image& image = load->image;
    // The reservation follows the rows the file's bytes can hold, so a short file with a tall
    // header does not claim the full picture. It is also what lets receiveRow resize without
    // allocating.
    const uint32_t rowLimit = rowsTheBytesHold(facts);
    image.rgba.reserve(size_t(facts.width) * rowLimit * 4);

    // Zeroed, so delivered, outsideMap and paletteRead start at nothing. It lives on this stack
    // frame and must last until filter.load returns.
    RowSink sink{};
    sink.file = &path;
    sink.rgba = &image.rgba;
    sink.converter = converterFor(facts, alphaKind != AlphaKind::none, options.storedOrder);
    sink.width = facts.width;
    sink.height = facts.height;
    sink.rowLimit = rowLimit;
    sink.progress = &progress;

    uint8_t* bitmap = kernelCreateBitmap(facts.width, facts.height,
                                         kernelBitmapDepthFor(facts.pixelDepth));
    if (bitmap == nullptr) {
        *error = "not enough memory for a bitmap";
        return false;
    }
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, path.c_str(), bitmap, &receiveRow,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sink)),
                          kInputBufferBytes, 0, static_cast<int32_t>(facts.height), 0);
    const int32_t code = filter.load(request);
    // Released at once, ahead of the failure return below; the converter has taken its palette by
    // then.
    kernelDestroyBitmap(bitmap);

    // Recorded before success is judged, so that a caller whose load failed can still see the code
    // and how far it got.
    load->code = code;
    load->rows = facts.height;
    load->rowsDecoded = sink.delivered;
    load->partial = code != RESULT_OK;
    // Only a file that ended early can be kept in part, and only with at least one row to show.
    // Every other failure discards the rows, whatever keepPartial says.
    const bool recoverable = code == RESULT_READ_FAILED && options.keepPartial && sink.delivered > 0;
    if (code != RESULT_OK && !recoverable) {
        *error = loadFailure(code, sink.delivered, facts.height, facts);
        // Assigning an empty vector discards the rows of the failed load.
        image.rgba = {};
        return false;
    }
    if (load->partial) load->damage = loadFailure(code, sink.delivered, facts.height, facts);

    if (sink.outsideMap > 0)
        load->warnings.push_back(outsideMapWarning(sink.outsideMap, facts));
    bool alpha = alphaKind != AlphaKind::none;
    // Only delivered rows are judged, so in a partial load an alpha that is 0 in those rows counts
    // as unused even if the lost rows had some.
    if (alpha && !settleAlpha(image.rgba.data(), size_t(facts.width) * sink.delivered, alphaKind)) {
        alpha = false;
        load->notes.push_back(unusedAlphaNote());
    }

    image.width = facts.width;
    // The image is only as tall as what arrived; load->rows keeps the full height.
    image.height = sink.delivered;
    image.channels = channelsFor(facts, alpha);
    // Rows that a damaged file never delivered stay transparent.
    if (load->partial) image.channels = image.isGrey() ? 2 : 4;
    // Only the delivered rows are turned, after alpha has been settled; that step treats each
    // pixel alone, so row order does not matter to it.
    if (!facts.topFirst()) putTopFirst(image.rgba, facts.width, sink.delivered);
    // For a bottom-first file of 64 rows that gave 10, the picture's rows 54 to 63 are present and
    // firstRow is 54. A complete load gives 0 either way.
    load->firstRow = facts.topFirst() ? 0 : facts.height - sink.delivered;
    return true;
}

std::string outsideMapWarning(uint64_t pixels, const TgaFacts& facts) {
    // The range is inclusive: a map that starts at 16 with 32 entries is described as entries 16
    // to 47.
    return std::to_string(pixels) + (pixels == 1 ? " pixel indexes" : " pixels index") +
           " no entry of the colour map (entries " +
           std::to_string(facts.colorMapFirst) + " to " +
           std::to_string(facts.colorMapFirst + facts.colorMapLength - 1) + "); they are shown black";
}

std::string unusedAlphaNote() {
    return "its alpha channel is 0 in every pixel: taken as unused, the image is opaque";
}

// Warnings come before notes, each on its own line ending in a newline, so the result can be
// printed as it is.
std::string loadMessages(const std::string& file, const TgaLoad& load) {
    std::string s;
    for (const std::string& w : load.warnings) s += file + ": warning: " + w + "\n";
    for (const std::string& n : load.notes) s += file + ": note: " + n + "\n";
    return s;
}

std::string strictFailure(const std::string& file, const TgaLoad& load) {
    // Notes alone do not fail a strict run; they appear in the text only when a warning has caused
    // the failure.
    if (load.warnings.empty()) return "";
    return loadMessages(file, load) + file + ": --strict makes a warning a failure; nothing written\n";
}
