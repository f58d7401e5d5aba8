#include "write/save_image.h"

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/host_services.h"
#include "host/result.h"
#include "host/service_results.h"
#include "write/header_writer.h"
#include "write/rle_encoder.h"

namespace {

// The header holds width and height in 16 bits.
constexpr int32_t kLargestSide = 65535;

bool fileDepthAccepted(int32_t bitsPerPixel) {
    return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

bool sideFits(int32_t side) { return side >= 0 && side <= kLargestSide; }

// What prepare handed out; finish gets the slots back by address.
struct Prepared {
    void* converted;
    void* rowBuffer;
    void* paletteBlock;
    uint32_t flagWord;
};

}  // namespace

int32_t saveImage(uint8_t* request) {
    Prepared p{nullptr, nullptr, nullptr, get32le(request + SaveRequest::flags)};

    const int32_t bitsPerPixel = getSigned32le(request + SaveRequest::bitsPerPixel);
    if (!fileDepthAccepted(bitsPerPixel)) return RESULT_BAD_BPP;

    const int32_t runLength = get32le(request + SaveRequest::format) == TGA_RLE ? 1 : 0;
    if (bitsPerPixel > 8) p.flagWord |= SAVE_FLAG_TRUE_COLOR;

    uint8_t* bitmap = getPointer<uint8_t>(request + SaveRequest::bitmap);
    const uint32_t passThrough1 = get32le(request + SaveRequest::passThrough1);
    const uint32_t passThrough2 = get32le(request + SaveRequest::passThrough2);
    const SavePrepare prepare = getFunction<SavePrepare>(request + SaveRequest::prepare);
    const SaveFinish finishFn = getFunction<SaveFinish>(request + SaveRequest::finish);
    const SaveGetRow getRow = getFunction<SaveGetRow>(request + SaveRequest::getRow);

    const int32_t prepared = prepare(bitmap, &p.converted, bitsPerPixel, &p.flagWord, &p.rowBuffer,
                                     1, passThrough1, passThrough2, &p.paletteBlock);
    put32le(request + SaveRequest::flags, p.flagWord);

    // Every exit after prepare ends in finish, once everything the filter
    // holds is gone: the order of those releases is part of the save's
    // contract with the host, pinned call by call by the save's failure
    // tables, and is not the reverse of acquisition. Exits go through finish
    // and closeAndFinish only.
    auto finish = [&](int32_t result) {
        finishFn(bitmap, &p.converted, &p.flagWord, &p.rowBuffer, &p.paletteBlock);
        return result;
    };
    if (prepared < 1) return finish(prepared);

    const uint8_t* converted = static_cast<const uint8_t*>(p.converted);
    const int32_t width = getSigned32le(converted + BitmapDescriptor::width);
    const int32_t height = getSigned32le(bitmap + BitmapDescriptor::height);
    const int32_t convertedHeight = getSigned32le(converted + BitmapDescriptor::height);
    if (!sideFits(width) || !sideFits(convertedHeight) || !sideFits(height))
        return finish(RESULT_BAD_FORMAT);
    // The header takes the converted bitmap's height and the rows come from
    // the source's: a file whose header and rows disagree is never written.
    if (convertedHeight != height) return finish(RESULT_BAD_FORMAT);

    // Truncate: a shorter image saved over a longer file must not keep the
    // old file's tail.
    const char* fileName = getPointer<const char>(request + SaveRequest::fileName);
    const HostHandle file = hostOpen(
        fileName, HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE, HOST_PERMIT_WRITE);
    if (openFailed(file)) return finish(RESULT_CREATE_FAILED);

    // With the file open: close it first, then free an encoded row still
    // held, then finish.
    auto closeAndFinish = [&](int32_t result, uint8_t* encoded = nullptr) {
        hostClose(file);
        if (encoded != nullptr) hostFree(encoded);
        return finish(result);
    };

    const uint32_t rowBytes =
        get32le(converted + BitmapDescriptor::bitsPerPixel) * static_cast<uint32_t>(width) / 8u;

    if (writeHeader(file, converted, bitsPerPixel, static_cast<const uint8_t*>(p.paletteBlock),
                    runLength) != RESULT_OK)
        return closeAndFinish(RESULT_WRITE_FAILED);

    // getRow counts rows in the bitmap's own order; the file wants the
    // bottom row first.
    const bool bottomFirst =
        getSigned32le(bitmap + BitmapDescriptor::viewOrigin) == ORIGIN_BOTTOM_LEFT;
    const uint32_t pixelBytes = static_cast<uint32_t>(bitsPerPixel) / 8u;
    // Room for an encoded row: its pixels and, at worst, a header byte for
    // each. A size beyond 32 bits fails the first row for memory, after its
    // getRow, as an allocation that cannot be had would.
    const uint64_t encodedSize = static_cast<uint64_t>(rowBytes) + rowBytes / pixelBytes;
    const bool encodedFits = encodedSize <= UINT32_MAX;
    uint8_t* rowBuffer = static_cast<uint8_t*>(p.rowBuffer);

    for (int32_t n = 0; n < height; ++n) {
        const int32_t index = bottomFirst ? n : height - 1 - n;
        const int32_t got = getRow(bitmap, p.converted, p.rowBuffer, index, 1, p.flagWord,
                                   passThrough1, passThrough2, p.paletteBlock);
        if (got != 1) return closeAndFinish(got);
        if (!runLength) {
            if (hostWrite(file, rowBuffer, rowBytes) != rowBytes)
                return closeAndFinish(RESULT_WRITE_FAILED);
            continue;
        }
        uint8_t* encoded = encodedFits
                               ? static_cast<uint8_t*>(hostAlloc(static_cast<uint32_t>(encodedSize)))
                               : nullptr;
        if (encoded == nullptr) return closeAndFinish(RESULT_NO_MEMORY);
        const int32_t encodedResult = encodeRleRow(file, rowBuffer, encoded, rowBytes, bitsPerPixel);
        if (encodedResult != RESULT_OK) return closeAndFinish(encodedResult, encoded);
        hostFree(encoded);
    }

    return closeAndFinish(RESULT_OK);
}
