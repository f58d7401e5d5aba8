/*
 * Frames PNG data as chunks and passes them to a ByteSink. The signature with its header and the
 * closing chunk both go through writePngChunk, which computes the length and the checksum. A
 * caller writes the start first, then its own chunks, then the end, and stops at the first false.
 */
#include "tool/formats/png_chunks.h"

#include <libdeflate.h>

#include "tool/formats/byte_sink.h"

namespace {

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

bool writePngChunk(ByteSink* sink, const char* type, const uint8_t* data, size_t n) {
    uint8_t head[8];
    putBe32(head, static_cast<uint32_t>(n));
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
    // The CRC covers the type and the data, not the length.
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    // libdeflate_crc32 returns its initial value for a null buffer, so calling it for an empty
    // chunk such as IEND would lose the type's CRC.
    if (n != 0) crc = libdeflate_crc32(crc, data, n);
    uint8_t tail[4];
    putBe32(tail, crc);
    return sink->write(head, sizeof head) && (n == 0 || sink->write(data, n)) &&
           sink->write(tail, sizeof tail);
}

bool writePngStart(ByteSink* sink, uint32_t width, uint32_t height, PngColour colour, int bits) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t header[13];
    putBe32(header, width);
    putBe32(header + 4, height);
    header[8] = static_cast<uint8_t>(bits);
    header[9] = static_cast<uint8_t>(colour);
    header[10] = 0;  // deflate
    header[11] = 0;  // the five filters of method 0
    header[12] = 0;  // not interlaced
    return sink->write(kSignature, sizeof kSignature) && writePngChunk(sink, "IHDR", header, sizeof header);
}

bool writePngEnd(ByteSink* sink) { return writePngChunk(sink, "IEND", nullptr, 0); }
