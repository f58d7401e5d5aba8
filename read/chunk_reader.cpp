#include "read/chunk_reader.h"

#include <cstring>

bool setUpChunkReader(ChunkReader& reader, uint32_t bufferSize) {
    reader.buffer = static_cast<uint8_t*>(hostAlloc(bufferSize));
    // The first byte needed finds the buffer spent and refills it.
    reader.fill = bufferSize;
    reader.position = bufferSize + 1;
    return reader.buffer != nullptr;
}

bool readChunkedRow(ChunkReader& reader, HostHandle file, uint8_t* row, uint32_t rowBytes) {
    uint32_t left = rowBytes;
    while (left > 0) {
        if (reader.position >= reader.fill) {
            // Each refill asks for as many bytes as the last one delivered.
            reader.fill = hostRead(file, reader.buffer, reader.fill);
            reader.position = 0;
            if (reader.fill == 0) return false;
        }
        uint32_t n = reader.fill - reader.position;
        if (n > left) n = left;
        std::memcpy(row, reader.buffer + reader.position, n);
        reader.position += n;
        row += n;
        left -= n;
    }
    return true;
}
