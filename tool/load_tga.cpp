/*
 * Loads a TGA file through the filter and turns its rows into a picture of four bytes a pixel.
 * queryTga lets the filter describe the file and adds a few header fields read by the host itself.
 * loadTga calls it first for the size, then runs the filter's load, whose callback copies the raw
 * rows into one buffer. They are converted only after the load, since the palette is taken from
 * the bitmap then and the meaning of bit 15 depends on all the rows delivered. Result codes become
 * sentences in infoFailure and loadFailure.
 */
#include "tool/load_tga.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "kernel/kernel.h"
#include "tga/tga_format.h"
#include "tool/progress.h"
#include "tool/result_text.h"

namespace {

constexpr uint32_t kHeaderBytes = 18;
// The plain reader's input buffer; the run-length reader takes what it can use.
constexpr uint32_t kInputBufferBytes = 64 * 1024;
// Returned by the row callback to stop a load that hands over a row the
// image cannot have; it is no result code of the filter's.
constexpr int32_t kStopStrayRow = 1000;

// The 18 header bytes as the host reads them for itself.
struct HeaderBytes {
    // Bytes really read. In a file shorter than the header the rest of the array stays zero, so
    // the accessors may be called all the same.
    uint32_t count = 0;
    uint8_t bytes[kHeaderBytes] = {};

    uint8_t colorMapType() const { return bytes[1]; }
    uint8_t imageType() const { return bytes[2]; }
    uint16_t colorMapFirst() const { return get16le(bytes + 3); }
    uint16_t colorMapLength() const { return get16le(bytes + 5); }
    uint8_t colorMapEntrySize() const { return bytes[7]; }
    uint16_t width() const { return get16le(bytes + 12); }
    uint8_t pixelDepth() const { return bytes[16]; }
};

HeaderBytes readHeaderBytes(HostHandle file) {
    HeaderBytes h;
    // The filter has worked with the same handle and may have left it at another position.
    hostSeek(file, 0, HOST_SEEK_START);
    h.count = hostRead(file, h.bytes, kHeaderBytes);
    return h;
}

// The error_code form does not throw; a size that cannot be had comes back as 0.
uint64_t fileSizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

std::string whyNotOpened(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "no such file";
    if (std::filesystem::is_directory(path, ec)) return "is a folder, not a file";
    return "cannot be opened for reading";
}

// RESULT_FAILED alone does not name the cause, so it is worked out again from the file size and
// the header. The order of the tests matters: a short file has zeros where depth and width should
// be and would otherwise be blamed on its depth, and the width can be compared only once the depth
// is known to have a widest row.
std::string infoFailure(int32_t code, const HeaderBytes& h, uint64_t fileSize) {
    std::string words;
    if (code == RESULT_BAD_FORMAT) {
        words = "not a TGA file this filter reads";
    } else if (code == RESULT_FAILED && fileSize == 0) {
        words = "empty file";
    } else if (code == RESULT_FAILED && h.count < kHeaderBytes) {
        words = "only " + std::to_string(fileSize) + " bytes, too short for a TGA header";
    } else if (code == RESULT_FAILED && widestRowFor(h.pixelDepth()) == 0) {
        words =
            std::to_string(h.pixelDepth()) + " bits per pixel is a depth this filter does not read";
    } else if (code == RESULT_FAILED && h.width() > widestRowFor(h.pixelDepth())) {
        words = std::to_string(h.width()) + " pixels wide is more than this filter reads at " +
                std::to_string(h.pixelDepth()) + " bits per pixel (" +
                std::to_string(widestRowFor(h.pixelDepth())) + " at most)";
    } else {
        words = "the filter refused the header";
    }
    return words + " " + quoteResult(code);
}

std::string loadFailure(int32_t code, uint32_t rowsDecoded, uint32_t rows, const TgaInfo& info) {
    std::string words;
    switch (code) {
        case RESULT_READ_FAILED:
            words = rowsDecoded > 0
                        ? "truncated: the pixel data end after " + std::to_string(rowsDecoded) +
                              " of " + std::to_string(rows) + " rows"
                        : "truncated: the file ends before the first complete row";
            break;
        case RESULT_BAD_FORMAT: {
            // Entry bits are rounded up to whole bytes: 256 entries of 15 bits take 256 * 2 = 512
            // bytes, 256 of 32 bits exactly 1024. The code is the same for several faults, so the
            // image kind and these sizes decide the words; a map within the limits leaves a file
            // that ends too early.
            const uint32_t mapBytes = info.colorMapLength * ((info.colorMapEntrySize + 7u) / 8u);
            if (info.colorOrder != COLOR_ORDER_PALETTE)
                words = "not a TGA file this filter reads";
            else if (info.colorMapLength > 256 || mapBytes > 1024)
                words = "its colour map of " + std::to_string(info.colorMapLength) + " entries (" +
                        std::to_string(mapBytes) +
                        " bytes) is larger than this filter reads (256 entries, 1024 bytes)";
            else
                words = "truncated: the file ends inside its colour map";
            break;
        }
        case RESULT_NO_MEMORY: words = "not enough memory for a row"; break;
        case RESULT_FAILED: words = "not enough memory for the input buffer"; break;
        case RESULT_OPEN_FAILED: words = "cannot be opened for reading"; break;
        case RESULT_BAD_BPP: words = "the filter refused the bitmap's depth"; break;
        case kStopStrayRow: words = "the filter handed over a row outside the image"; break;
        default: words = "the load failed"; break;
    }
    return words + " " + quoteResult(code);
}

// Where the row callback puts the rows: in file order, as delivered.
struct RowSink {
    const std::string* file;
    // Room for height rows of rowBytes each; the buffer belongs to loadTga.
    uint8_t* rows;
    uint32_t rowBytes;
    uint32_t height;
    uint32_t width;
    // Rows accepted so far, which is also the index the next row must have.
    uint32_t delivered;
    // May be null, when nobody wants progress.
    Progress* progress;
};

int32_t TGA_CALL receiveRow(uint32_t context, void* bitmap, const uint8_t* row, uint32_t flags,
                            int32_t rowIndex, int32_t rowsInBuffer, uint32_t userData) {
    (void)context;
    (void)bitmap;
    (void)flags;
    auto* sink = reinterpret_cast<RowSink*>(static_cast<uintptr_t>(userData));
    // Rows must come singly and in order, with none skipped or repeated: after rows 0 to 4 only
    // index 5 is accepted. The test against height keeps the copy below inside the buffer.
    if (rowsInBuffer != 1 || rowIndex < 0 || static_cast<uint32_t>(rowIndex) != sink->delivered ||
        static_cast<uint32_t>(rowIndex) >= sink->height)
        return kStopStrayRow;
    // An image of no width has no bytes to copy, and its buffer may be a null pointer, which
    // memcpy must not be given.
    if (sink->rowBytes > 0)
        std::memcpy(sink->rows + static_cast<size_t>(rowIndex) * sink->rowBytes, row,
                    sink->rowBytes);
    ++sink->delivered;
    // The division needs no test of its own: an accepted index is below height, so height is at
    // least 1. After 50 of 200 rows it gives 25.
    if (sink->progress != nullptr)
        sink->progress->step(*sink->file, uint64_t(sink->width) * sink->height, "reading",
                             static_cast<int>(uint64_t(sink->delivered) * 100 / sink->height));
    return 1;
}

// Converts one row of the file's layout into red, green, blue, alpha.
struct PixelConverter {
    // Selects the layout: 1, 2 and 3 have their own case, and any other value is read as four
    // bytes a pixel.
    uint32_t pixelBytes;
    bool paletteAlpha;       // 32-bit colour map entries keep their alpha
    bool greyAlpha;          // 16-bit grey: a grey byte, then an alpha byte
    bool alphaBit;           // 15/16-bit colour whose bit 15 carries alpha
    const uint8_t* palette;  // 256 entries of blue, green, red, fourth byte
    uint32_t firstColor;     // entries from here to colorCount come from the file
    uint32_t colorCount;

    void convert(const uint8_t* in, uint8_t* out, uint32_t width) const {
        for (uint32_t x = 0; x < width; ++x, in += pixelBytes, out += 4) {
            switch (pixelBytes) {
                case 1: {
                    // An index that the colour map does not cover is black.
                    if (*in < firstColor || *in >= colorCount) {
                        out[0] = out[1] = out[2] = 0;
                        out[3] = 255;
                        break;
                    }
                    // Grey pixels of one byte come this way too, through the palette that the
                    // bitmap holds for them.
                    const uint8_t* e = palette + 4 * *in;
                    out[0] = e[2];
                    out[1] = e[1];
                    out[2] = e[0];
                    out[3] = paletteAlpha ? e[3] : 255;
                    break;
                }
                case 2: {
                    if (greyAlpha) {
                        out[0] = out[1] = out[2] = in[0];
                        out[3] = in[1];
                        break;
                    }
                    // Red, green and blue take five bits each from bit 14 down: 0x7C00 becomes
                    // 255, 0, 0.
                    const uint32_t v = get16le(in);
                    out[0] = expand5((v >> 10) & 31);
                    out[1] = expand5((v >> 5) & 31);
                    out[2] = expand5(v & 31);
                    // The condition groups as (no alpha bit, or bit 15 set): without alphaBit each
                    // pixel is opaque, with it a clear bit means fully transparent.
                    out[3] = !alphaBit || (v & 0x8000) ? 255 : 0;
                    break;
                }
                case 3:
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = 255;
                    break;
                default:
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = in[3];
                    break;
            }
        }
    }

    // Repeats the top bits in the low ones so that 0 to 31 spreads over 0 to 255: 31 gives 248 | 7
    // = 255 and 16 gives 128 | 4 = 132. A shift alone would stop at 248.
    static uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
};

// Bit 15 of a 15/16-bit pixel is alpha in some files and unused in others;
// it is taken as alpha when it is not the same in every pixel.
bool bit15Varies(const uint8_t* rows, size_t pixels) {
    // With no pixels there is no rows[1] to compare against.
    if (pixels == 0) return false;
    // Pixels are little-endian, so bit 15 is the top bit of the second byte of each.
    const uint8_t first = rows[1] & 0x80;
    for (size_t i = 1; i < pixels; ++i)
        if ((rows[2 * i + 1] & 0x80) != first) return true;
    return false;
}

}  // namespace

// The handle is opened and closed here, and closed before the result is judged, so success and
// refusal both release it. *code is set only when the filter refuses the file, not when the file
// cannot be opened; a null code is allowed.
bool queryTga(const FilterModule& filter, const std::string& path, TgaInfo* info,
              std::string* error, int32_t* code) {
    const HostHandle file = hostOpen(path.c_str(), HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
    if (file == HOST_INVALID_HANDLE) {
        *error = whyNotOpened(path);
        return false;
    }
    uint8_t request[InfoRequest::size];
    // Zeroed, so a field that the filter leaves alone reads as 0 and an unwritten compression text
    // as empty.
    uint8_t fileInfo[FileInfo::size] = {};
    kernelInitInfoRequest(request, file, fileInfo);
    const int32_t result = filter.info(request);
    const HeaderBytes header = readHeaderBytes(file);
    hostClose(file);

    if (result != RESULT_OK) {
        *error = infoFailure(result, header, fileSizeOf(path));
        if (code != nullptr) *code = result;
        return false;
    }
    info->format = get32le(fileInfo + FileInfo::format);
    info->width = get32le(fileInfo + FileInfo::width);
    info->height = get32le(fileInfo + FileInfo::height);
    info->bitsPerPixel = get32le(fileInfo + FileInfo::bitsPerPixel);
    info->imageSize = get32le(fileInfo + FileInfo::imageSize);
    info->viewOrigin = getSigned32le(fileInfo + FileInfo::viewOrigin);
    info->colorOrder = getSigned32le(fileInfo + FileInfo::colorOrder);
    info->compression.clear();
    // The text is in 16-bit units and ends at a zero unit or at the end of its field, so it needs
    // no terminator. Units outside ASCII become question marks.
    for (uint32_t i = 0; i < FileInfo::compressionUnits; ++i) {
        const uint16_t unit = get16le(fileInfo + FileInfo::compression + 2 * i);
        if (unit == 0) break;
        info->compression += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    info->imageType = header.imageType();
    // The entry size and first index count only when the header declares a colour map of type 1;
    // otherwise they are taken as 0.
    info->colorMapEntrySize = header.colorMapType() == 1 ? header.colorMapEntrySize() : 0;
    info->colorMapFirst = header.colorMapType() == 1 ? header.colorMapFirst() : 0;
    info->colorMapLength = header.colorMapLength();
    return true;
}

bool loadTga(const FilterModule& filter, const std::string& path, bool keepPartial,
             Progress* progress, TgaLoad* load, std::string* error) {
    TgaInfo info;
    if (!queryTga(filter, path, &info, error, &load->code)) return false;
    // Tested before the row buffer, the bitmap and the picture are allocated, since all three grow
    // with these numbers.
    if (!imageFitsMemory(info.width, info.height)) {
        *error = "image of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                 " pixels is larger than this tool holds in memory";
        return false;
    }

    const uint32_t pixelBytes = info.bitsPerPixel / 8;
    // Rows are packed without padding: 100 pixels of 24 bits make 300 bytes.
    const uint32_t rowBytes = info.width * pixelBytes;
    std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * info.height);
    // The callback writes through this sink during filter.load, so neither it nor the rows it
    // points into may move or go away before that call returns.
    RowSink sink{&path, rows.data(), rowBytes, info.height, info.width, 0, progress};

    // Once this succeeds, every way out must destroy the bitmap: the failure branch after the load
    // does so, and so does the normal path once the palette is copied.
    uint8_t* bitmap =
        kernelCreateBitmap(static_cast<int32_t>(info.width), static_cast<int32_t>(info.height),
                           static_cast<int32_t>(info.bitsPerPixel));
    if (bitmap == nullptr) {
        *error = "not enough memory for a bitmap";
        return false;
    }
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, path.c_str(), bitmap, &receiveRow,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&sink)),
                          kInputBufferBytes, 0, static_cast<int32_t>(info.height), 0);
    const int32_t code = filter.load(request);

    // Filled in before the result is judged, so the caller learns the code and the row count of a
    // failed load as well.
    load->code = code;
    load->rows = info.height;
    load->rowsDecoded = sink.delivered;
    load->partial = code != RESULT_OK;
    // Only a file whose data ran out can be kept, and only if the caller asked for that and at
    // least one row arrived. Any other code fails the load, however many rows came before it.
    const bool recoverable = code == RESULT_READ_FAILED && keepPartial && sink.delivered > 0;
    if (code != RESULT_OK && !recoverable) {
        *error = loadFailure(code, sink.delivered, info.height, info);
        kernelDestroyBitmap(bitmap);
        return false;
    }
    // For a kept partial load the words go to damage instead of *error, and the function still
    // returns true.
    if (load->partial) load->damage = loadFailure(code, sink.delivered, info.height, info);

    // The bitmap now says how its rows are stored and which colours its
    // indices stand for.
    const int32_t origin = getSigned32le(bitmap + BitmapDescriptor::viewOrigin);
    const bool mapped = getSigned32le(bitmap + BitmapDescriptor::colorOrder) == COLOR_ORDER_PALETTE;
    uint32_t colorCount = get32le(bitmap + BitmapDescriptor::colorCount);
    // The palette below has room for 256 entries of 4 bytes. The converter looks up only indices
    // under this count, so the cap keeps it inside the array.
    if (colorCount > 256) colorCount = 256;
    uint8_t palette[1024];
    // Copied out before the bitmap is destroyed, because the conversion needs it afterwards.
    std::memcpy(palette, kernelBitmapPalette(bitmap), sizeof palette);
    kernelDestroyBitmap(bitmap);

    const bool grey16 = pixelBytes == 2 && isGreyType(info.imageType);
    // In 16-bit grey the second byte is alpha already, so bit 15 is not examined there. Only
    // delivered rows are: the rest of the buffer is zeros, which could make a bit set in every
    // real pixel seem to vary.
    const bool alphaBit =
        pixelBytes == 2 && !grey16 && bit15Varies(rows.data(), size_t(info.width) * sink.delivered);
    // With a first index of 16 and a count of 48, indices 16 to 47 are looked up and the others
    // come out black. Without a colour map the lookup starts at 0.
    const PixelConverter converter{
        pixelBytes, mapped && info.colorMapEntrySize == 32, grey16,    alphaBit,
        palette,    mapped ? info.colorMapFirst : 0u,       colorCount};

    Image& image = load->image;
    image.width = info.width;
    image.height = info.height;
    // channels says what the pixels mean, not how they are stored: 1 is grey, 2 grey with alpha, 3
    // colour, 4 colour with alpha, while rgba holds four bytes a pixel for each of them.
    if (pixelBytes == 1)
        image.channels = mapped ? (converter.paletteAlpha ? 4 : 3) : 1;
    else if (pixelBytes == 2)
        image.channels = grey16 ? 2 : (alphaBit ? 4 : 3);
    else
        image.channels = pixelBytes;
    // Rows that a damaged file never delivered stay transparent.
    if (load->partial) image.channels = image.isGrey() ? 2 : 4;
    image.rgba.assign(static_cast<size_t>(info.width) * info.height * 4, 0);

    for (uint32_t fileRow = 0; fileRow < sink.delivered; ++fileRow) {
        // A file with its origin at the bottom left starts with the lowest row: at a height of
        // 100, file row 0 goes to y = 99 and file row 99 to y = 0. A partial load of such a file
        // therefore lacks the top of the picture.
        const uint32_t y = origin == ORIGIN_TOP_LEFT ? fileRow : info.height - 1 - fileRow;
        converter.convert(rows.data() + static_cast<size_t>(fileRow) * rowBytes, image.row(y),
                          info.width);
    }
    return true;
}
