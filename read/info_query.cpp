#include "read/info_query.h"

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/host_services.h"
#include "host/result.h"
#include "host/service_results.h"
#include "read/tga_rules.h"
#include "tga/tga_header.h"
#include "tga/validate_header.h"

namespace {

// UTF-16 "Run Length" with its terminating zero unit.
constexpr char16_t kRunLengthText[FileInfo::compressionUnits] = u"Run Length";

}  // namespace

int32_t queryInfo(uint8_t* request) {
    const HostHandle file = getSigned32le(request + InfoRequest::fileHandle);
    uint8_t* info = getPointer<uint8_t>(request + InfoRequest::fileInfo);

    // The host may have left the handle anywhere; the header is at offset 0.
    // A header read from wherever a failed seek left the handle would be
    // another file's bytes.
    if (seekFailed(hostSeek(file, 0, HOST_SEEK_START))) return RESULT_READ_FAILED;
    uint8_t headerBytes[TGA_HEADER_SIZE];
    const uint32_t delivered = hostRead(file, headerBytes, TGA_HEADER_SIZE);
    if (readResultBroken(delivered, TGA_HEADER_SIZE)) return RESULT_READ_FAILED;
    if (delivered != TGA_HEADER_SIZE) return RESULT_FAILED;

    TgaHeader header = parseTgaHeader(headerBytes);
    if (!validateHeader(header)) return RESULT_BAD_FORMAT;

    const uint32_t widest = widestRowFor(header.pixelDepth);
    if (widest == 0 || header.width > widest) return RESULT_FAILED;

    const uint32_t width = header.width;
    const uint32_t height = header.height;
    const uint32_t bitsPerPixel = header.pixelDepth;
    put32le(info + FileInfo::format, formatCodeOf(header.imageType));
    put32le(info + FileInfo::width, width);
    put32le(info + FileInfo::height, height);
    put32le(info + FileInfo::bitsPerPixel, bitsPerPixel);
    put32le(info + FileInfo::colorOrder, static_cast<uint32_t>(colorOrderOf(header)));
    put32le(info + FileInfo::viewOrigin, static_cast<uint32_t>(originOf(header.imageDescriptor)));

    // Rows padded to 4 bytes; the width limits keep this within 32 bits.
    const uint32_t paddedRow = ((bitsPerPixel * width + 31) >> 3) & ~3u;
    put32le(info + FileInfo::imageSize, paddedRow * height);

    if (isRunLengthType(header.imageType)) {
        for (uint32_t i = 0; i < FileInfo::compressionUnits; ++i)
            put16le(info + FileInfo::compression + 2 * i, static_cast<uint16_t>(kRunLengthText[i]));
    }
    if (bitsPerPixel == 16) {
        put32le(info + FileInfo::flags, get32le(info + FileInfo::flags) | FILEINFO_FLAG_16_BIT);
    }
    return RESULT_OK;
}
