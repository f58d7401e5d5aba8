/*
 * Copies rows out of one host-allocated buffer and refills it when spent, so a row can span
 * refills and a refill can serve several rows.
 */
#include "read/chunk_reader.h"

#include <cstring>

bool setUpChunkReader(ChunkReader& reader, uint32_t bufferSize) {
    reader.hold(static_cast<uint8_t*>(hostAlloc(bufferSize)), bufferSize);
    return reader.buffer != nullptr;
}

bool readChunkedRow(ChunkReader& reader, HostHandle file, uint8_t* row, uint32_t rowBytes) {
    uint32_t left = rowBytes;
    while (left > 0) {
        if (reader.spent()) {
            reader.refillAsLastDelivered(file);
            if (reader.available == 0) return false;
        }
        // With 10 bytes left and a 30-byte row, this copies 10, then 20 after a refill.
        uint32_t n = reader.available - reader.position;
        if (n > left) n = left;
        std::memcpy(row, reader.buffer + reader.position, n);
        reader.position += n;
        row += n;
        left -= n;
    }
    return true;
}
