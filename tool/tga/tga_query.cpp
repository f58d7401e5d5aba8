/*
 * Describes a TGA file by combining two readings of it: the filter's own query and the facts the
 * tool takes from the header. The facts decide whether the file is refused, while the filter's
 * answer supplies the reported values when its query succeeds. A load runs the filter over a
 * bitmap that exists just for that call and hands rows to a callback. The remaining functions turn
 * result codes, warnings and notes into text for the user.
 */
#include "tool/tga/tga_query.h"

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
#include "tool/os/file_io.h"
#include "tool/os/platform.h"
#include "tool/tga/result_text.h"
#include "tool/tga/tga_header_rules.h"
#include "tool/os/path_text.h"

namespace {

// Gives 0 when the size cannot be read; the error code overload keeps a failure from throwing.
uint64_t fileSizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(systemPathOf(path), ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

// Looks for the reason after an open has already failed, so whatever exists and is no folder falls
// to the last answer.
std::string whyNotOpened(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(systemPathOf(path), ec)) return "no such file";
    if (std::filesystem::is_directory(systemPathOf(path), ec)) return "is a folder, not a file";
    return "cannot be opened for reading";
}

}  // namespace

// The row counts matter just for a failed read: 10 of 200 rows gives "the pixel data end after 10
// of 200 rows", and 0 gives the wording about the first row. The quoted code follows the words in
// each case.
std::string loadFailure(int32_t code, uint32_t rowsDecoded, uint32_t rows, const TgaFacts& facts) {
    std::string words;
    switch (code) {
        case RESULT_READ_FAILED:
            words = rowsDecoded > 0
                        ? "truncated: the pixel data end after " + std::to_string(rowsDecoded) +
                              " of " + std::to_string(rows) + " rows"
                        : "truncated: the file ends before the first complete row";
            break;
        case RESULT_BAD_FORMAT:
            words = facts.filterReadsColorMap() ? "its colour map cannot be read"
                                                : "not a TGA file this filter reads";
            break;
        case RESULT_NO_MEMORY: words = "not enough memory for a row"; break;
        case RESULT_FAILED: words = "not enough memory for the input buffer"; break;
        case RESULT_OPEN_FAILED: words = "cannot be opened for reading"; break;
        case RESULT_BAD_BPP: words = "the filter refused the bitmap's depth"; break;
        case int32_t(FilterStop::strayRow): words = "the filter handed over a row outside the image"; break;
        default: words = "the load failed"; break;
    }
    return words + " " + quoteResult(code);
}

// The first test ignores alpha, so unmapped one-byte pixels get one channel even when alpha is
// true. A map whose entries are all grey is treated like a grey file: two channels with alpha, one
// without.
int channelsFor(const TgaFacts& facts, bool alpha, bool greyMap) {
    if (!facts.mapped() && facts.pixelBytes() == 1) return 1;  // grey, or 8-bit colour as grey
    if (facts.grey() || greyMap) return alpha ? 2 : 1;
    return alpha ? 4 : 3;
}


namespace {

// The query of the file at path; the facts are read through own (of
// ownBytes) when it is open, else through a descriptor opened here.
bool queryOpened(const FilterModule& filter, const std::string& path, int own, uint64_t ownBytes,
                 TgaInfo* info, std::string* error, int32_t* code) {
    // This handle serves the filter's query; the facts come through a separate descriptor. A
    // failure here leaves *code untouched, unlike a header refusal.
    const HostHandle file = hostOpen(path.c_str(), HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
    if (file == HOST_INVALID_HANDLE) {
        *error = whyNotOpened(path);
        return false;
    }
    uint8_t request[InfoRequest::size];
    uint8_t fileInfo[FileInfo::size] = {};
    kernelInitInfoRequest(request, file, fileInfo);
    const int32_t result = filter.info(request);
    // The host's file services seek within 2 GiB; the facts are read at
    // any offset, by a descriptor of the tool's own.
    TgaFacts facts;
    if (own >= 0) {
        facts = readTgaFacts(own, ownBytes);
    } else {
        const int opened = platform::openToRead(path);
        facts = readTgaFacts(opened, fileSizeOf(path));
        if (opened >= 0) platform::closeDescriptor(opened);
    }
    hostClose(file);

    // The header is judged whatever the query returned, so a refused file fails even if the filter
    // accepts it. Both the handle and any descriptor opened here are closed by now, and info has
    // not been written yet.
    if (const Refusal refusal = headerRefusal(facts)) {
        *error = refusal.words + " " + quoteResult(refusal.code);
        if (code != nullptr) *code = refusal.code;
        return false;
    }
    info->queryResult = result;
    info->facts = facts;
    info->alpha = alphaRuleFor(facts);
    info->compression.clear();
    // A failed query is no failure of this function: the values come from the header instead, and
    // the filter's result stays in queryResult for the caller to inspect. An imageSize of 0 marks
    // that the filter reported none.
    if (result != RESULT_OK) {
        info->format = facts.runLength() ? TGA_RLE : TGA_PLAIN;
        info->width = facts.width;
        info->height = facts.height;
        info->bitsPerPixel = facts.pixelDepth;
        info->imageSize = 0;
        // A palette needs both a nonempty map and pixels of at most 8 bits; a 24-bit file that
        // carries a map is still direct colour.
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
    info->colorOrder = getSigned32le(fileInfo + FileInfo::colorOrder);
    // The name is held in 16-bit units and ends at a zero unit or at the array's end, so a full
    // array needs no terminator. Units outside ASCII become a question mark.
    for (uint32_t i = 0; i < FileInfo::compressionUnits; ++i) {
        const uint16_t unit = get16le(fileInfo + FileInfo::compression + 2 * i);
        if (unit == 0) break;
        info->compression += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return true;
}

}  // namespace

bool queryTga(const FilterModule& filter, const std::string& path, TgaInfo* info,
              std::string* error, int32_t* code) {
    // A descriptor of -1 makes queryOpened open and close one of its own; the size of 0 is then
    // unused.
    return queryOpened(filter, path, -1, 0, info, error, code);
}

bool queryTga(const FilterModule& filter, const InputFile& input, TgaInfo* info,
              std::string* error, int32_t* code) {
    // The filter opens its path while the facts come through the input's descriptor, which stays
    // open afterwards.
    return queryOpened(filter, input.filterPath(), input.fd(), input.size(), info, error, code);
}

// The last entry is inclusive: a map starting at 16 with 240 entries is shown as 16 to 255.
std::string outsideMapWarning(uint64_t pixels, const TgaFacts& facts) {
    return std::to_string(pixels) + (pixels == 1 ? " pixel indexes" : " pixels index") +
           " no entry of the colour map (entries " +
           std::to_string(facts.colorMapFirst) + " to " +
           std::to_string(facts.colorMapFirst + facts.colorMapLength - 1) + "); they are shown black";
}

// The bitmap is destroyed before the result is returned, so a callback must finish with anything
// it takes from it while the load runs.
int32_t runFilterLoad(const FilterModule& filter, const std::string& path, const TgaFacts& facts,
                      int32_t first, int32_t count, RowCallback callback, void* userData) {
    // The plain reader's input buffer; the run-length reader takes what it can use.
    constexpr uint32_t kInputBufferBytes = 64 * 1024;
    uint8_t* bitmap = kernelCreateBitmap(facts.width, facts.height,
                                         kernelBitmapDepthFor(facts.pixelDepth));
    if (bitmap == nullptr) return RESULT_NO_MEMORY;
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, path.c_str(), bitmap, callback,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userData)),
                          kInputBufferBytes, first, count, 0);
    const int32_t code = filter.load(request);
    kernelDestroyBitmap(bitmap);
    return code;
}

// Warnings come before notes, each on its own line prefixed with the file's name.
std::string loadMessages(const std::string& file, const TgaLoad& load) {
    std::string s;
    for (const std::string& w : load.warnings) s += file + ": warning: " + w + "\n";
    for (const std::string& n : load.notes) s += file + ": note: " + n + "\n";
    return s;
}

// An empty string means strict mode has no objection; notes alone never cause a failure. Otherwise
// the text already includes the load's messages, so printing them separately would repeat them.
std::string strictFailure(const std::string& file, const TgaLoad& load) {
    if (load.warnings.empty()) return "";
    return loadMessages(file, load) + file + ": --strict makes a warning a failure; nothing written\n";
}
