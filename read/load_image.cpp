#include "read/load_image.h"

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/host_services.h"
#include "host/result.h"
#include "host/service_results.h"
#include "read/chunk_reader.h"
#include "read/color_map.h"
#include "read/rle_decoder.h"
#include "read/tga_rules.h"
#include "tga/tga_header.h"
#include "tga/validate_header.h"

namespace {

constexpr uint32_t kIdFieldLimit = 256;

bool bitmapDepthAccepted(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: case 4: case 8: case 16: case 24: case 32: return true;
        default: return false;
    }
}

// Room for a row at the deeper and wider of the file's and the bitmap's
// layouts, plus four pixels of slack. Zero when it does not fit 32 bits.
uint32_t rowBufferSize(const TgaHeader& header, int32_t bitmapDepth, int32_t bitmapWidth) {
    const int32_t depth = header.pixelDepth > bitmapDepth ? header.pixelDepth : bitmapDepth;
    const int32_t width = bitmapWidth > header.width ? bitmapWidth : header.width;
    const uint64_t size = static_cast<uint64_t>((depth + 7) / 8) * (static_cast<uint64_t>(width) + 4);
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// The band of file rows to deliver, start to end - 1, in file order.
struct Band {
    int32_t start;
    int32_t end;
};

// A plain file's band: image rows firstRow .. firstRow + rowCount - 1 counted
// from the top, which a bottom-left file stores last row first. False when
// the band leaves the image.
bool plainBand(int32_t firstRow, int32_t rowCount, uint32_t height, int32_t origin, Band* band) {
    if (firstRow < 0 || rowCount < 0 ||
        static_cast<int64_t>(firstRow) + rowCount > static_cast<int64_t>(height))
        return false;
    band->start = origin == ORIGIN_BOTTOM_LEFT
                      ? static_cast<int32_t>(height) - rowCount - firstRow
                      : firstRow;
    band->end = band->start + rowCount;
    return true;
}

uint32_t rowFlags(int32_t row, const Band& band, bool plain) {
    uint32_t flags = ROWFLAG_ALWAYS;
    if (row == band.start) flags |= ROWFLAG_FIRST;
    if (row == band.end - 1) flags |= ROWFLAG_LAST;
    if (plain) flags |= ROWFLAG_UNCOMPRESSED;
    return flags;
}

// How a load gives back what it holds is part of its contract with the host:
// the load's failure tables pin each exit's calls in order, and the two
// orders below differ on purpose. Until a reader holds its buffer the file
// is closed first and the row buffer freed after it; from then on the input
// buffer and the row buffer go before the file. Every exit is one of these.
int32_t leaveBeforeReading(HostHandle file, uint8_t* row, int32_t result) {
    hostClose(file);
    if (row != nullptr) hostFree(row);
    return result;
}

int32_t leaveAfterReading(HostHandle file, uint8_t* row, InputBuffer& input, int32_t result) {
    input.release();
    hostFree(row);
    hostClose(file);
    return result;
}

}  // namespace

int32_t loadImage(uint8_t* request) {
    uint8_t* bitmap = getPointer<uint8_t>(request + LoadRequest::bitmap);
    const int32_t bitmapDepth = getSigned32le(bitmap + BitmapDescriptor::bitsPerPixel);
    if (!bitmapDepthAccepted(bitmapDepth)) return RESULT_BAD_BPP;

    const char* fileName = getPointer<const char>(request + LoadRequest::fileName);
    if (fileName == nullptr) return RESULT_NO_FILE_NAME;

    const HostHandle file = hostOpen(fileName, HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
    if (openFailed(file)) return RESULT_OPEN_FAILED;

    uint8_t headerBytes[TGA_HEADER_SIZE];
    if (hostRead(file, headerBytes, TGA_HEADER_SIZE) != TGA_HEADER_SIZE)
        return leaveBeforeReading(file, nullptr, RESULT_READ_FAILED);
    TgaHeader header = parseTgaHeader(headerBytes);
    if (!validateHeader(header)) return leaveBeforeReading(file, nullptr, RESULT_BAD_FORMAT);

    if (header.idLength > 0) {
        uint8_t idField[kIdFieldLimit];
        if (hostRead(file, idField, header.idLength) != header.idLength)
            return leaveBeforeReading(file, nullptr, RESULT_READ_FAILED);
    }

    uint32_t colorMapBytes = 0;
    const int32_t mapResult = loadColorMap(file, header, bitmap, &colorMapBytes);
    if (mapResult != RESULT_OK) return leaveBeforeReading(file, nullptr, mapResult);

    const uint32_t pixelBytes = bytesPerPixelOf(header.pixelDepth);
    const uint32_t rowBytes = header.width * pixelBytes;
    const bool plain = !isRunLengthType(header.imageType);

    const int64_t pixelDataStart =
        static_cast<int64_t>(TGA_HEADER_SIZE) + header.idLength + colorMapBytes;
    if (seekFailed(hostSeek(file, static_cast<int32_t>(pixelDataStart), HOST_SEEK_START)))
        return leaveBeforeReading(file, nullptr, RESULT_READ_FAILED);

    const int32_t origin = originOf(header.imageDescriptor);
    put32le(bitmap + BitmapDescriptor::viewOrigin, static_cast<uint32_t>(origin));
    put32le(bitmap + BitmapDescriptor::colorOrder, static_cast<uint32_t>(colorOrderOf(header)));

    const uint32_t rowSize =
        rowBufferSize(header, bitmapDepth, getSigned32le(bitmap + BitmapDescriptor::width));
    uint8_t* row = rowSize == 0 ? nullptr : static_cast<uint8_t*>(hostAlloc(rowSize));
    if (row == nullptr) return leaveBeforeReading(file, nullptr, RESULT_NO_MEMORY);

    const uint32_t bufferSize = get32le(request + LoadRequest::bufferSize);
    ChunkReader chunks{};
    RleDecoder packets{};
    const bool readerReady = plain ? setUpChunkReader(chunks, bufferSize)
                                   : setUpRleDecoder(packets, bufferSize, header.pixelDepth);
    if (!readerReady) return leaveBeforeReading(file, row, RESULT_FAILED);
    // Only the reader that was set up holds a buffer.
    InputBuffer& input = plain ? static_cast<InputBuffer&>(chunks) : packets;

    int32_t result = RESULT_OK;
    Band band{0, header.height};
    if (plain) {
        const int32_t firstRow = getSigned32le(request + LoadRequest::firstRow);
        const int32_t rowCount = getSigned32le(request + LoadRequest::rowCount);
        if (!plainBand(firstRow, rowCount, header.height, origin, &band)) {
            result = RESULT_READ_FAILED;
        } else if (band.start != 0) {
            // A 32-bit file position cannot reach rows that start beyond
            // 2 GiB: reading on from where the seek failed would hand over
            // the wrong rows. An empty band reads nothing, wherever it lies.
            const int64_t skip = static_cast<int64_t>(band.start) * rowBytes;
            if (pixelDataStart + skip <= INT32_MAX) {
                if (seekFailed(hostSeek(file, static_cast<int32_t>(skip), HOST_SEEK_CURRENT)))
                    result = RESULT_READ_FAILED;
            } else if (band.start < band.end) {
                result = RESULT_READ_FAILED;
            }
        }
    }

    if (result == RESULT_OK) {
        const RowCallback callback = getFunction<RowCallback>(request + LoadRequest::rowCallback);
        const uint32_t context = get32le(request + LoadRequest::callbackContext);
        const uint32_t userData = get32le(request + LoadRequest::callbackUserData);
        for (int32_t i = band.start; i < band.end; ++i) {
            const bool complete = plain ? readChunkedRow(chunks, file, row, rowBytes)
                                        : decodeRleRow(packets, file, row, header.width);
            if (!complete || input.failed) {
                result = RESULT_READ_FAILED;
                break;
            }
            const int32_t delivered =
                callback(context, bitmap, row, rowFlags(i, band, plain), i - band.start, 1, userData);
            if (delivered != 1) {
                result = delivered;
                break;
            }
        }
    }

    return leaveAfterReading(file, row, input, result);
}
