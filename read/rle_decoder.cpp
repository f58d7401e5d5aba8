#include "read/rle_decoder.h"

#include <cstring>

#include "tga/tga_rules.h"

namespace {

constexpr uint32_t kSmallestBuffer = 2048;
constexpr uint32_t kLargestBuffer = 8192;
constexpr uint32_t kLeastUsable = 128;

constexpr uint8_t kRunBit = 0x80;
constexpr uint8_t kCountBits = 0x7F;

void refill(RleDecoder& d, HostHandle file) {
    d.available = hostRead(file, d.buffer, d.size);
    d.position = 0;
}

// Writes count copies of one pixel value.
void fillRun(uint8_t* dst, const uint8_t* value, uint32_t pixelBytes, uint32_t count) {
    switch (pixelBytes) {
        case 0:
            return;
        case 1:
            std::memset(dst, value[0], count);
            return;
        case 2: {
            uint16_t word;
            std::memcpy(&word, value, 2);
            for (uint32_t i = 0; i < count; ++i) std::memcpy(dst + 2 * i, &word, 2);
            return;
        }
        case 4: {
            uint32_t word;
            std::memcpy(&word, value, 4);
            for (uint32_t i = 0; i < count; ++i) std::memcpy(dst + 4 * i, &word, 4);
            return;
        }
        default: {
            // Copy what is already written onto what follows, doubling each time.
            const uint32_t total = pixelBytes * count;
            std::memcpy(dst, value, pixelBytes);
            uint32_t done = pixelBytes;
            while (done < total) {
                const uint32_t n = done < total - done ? done : total - done;
                std::memcpy(dst + done, dst, n);
                done += n;
            }
            return;
        }
    }
}

}  // namespace

bool setUpRleDecoder(RleDecoder& d, uint32_t bufferSize, uint32_t pixelDepth) {
    uint32_t size = bufferSize;
    if (size > kLargestBuffer) size = kLargestBuffer;
    if (size < kSmallestBuffer) size = kSmallestBuffer;

    uint8_t* buffer = static_cast<uint8_t*>(hostAlloc(size));
    while (buffer == nullptr) {
        if (size < kLeastUsable) return false;
        size /= 2;
        buffer = static_cast<uint8_t*>(hostAlloc(size));
    }
    if (size < kLeastUsable) {
        hostFree(buffer);
        return false;
    }

    d.buffer = buffer;
    d.size = size;
    // The first packet step finds the buffer spent and refills it.
    d.available = size;
    d.position = size + 1;
    d.packetLeft = 0;
    d.run = false;
    d.pixelBytes = bytesPerPixelOf(pixelDepth);
    return true;
}

bool decodeRleRow(RleDecoder& d, HostHandle file, uint8_t* row, uint32_t width) {
    const uint32_t pixelBytes = d.pixelBytes;
    uint32_t left = width;
    while (left > 0) {
        if (d.position >= d.available) refill(d, file);

        if (d.packetLeft == 0) {
            if (d.position >= d.available) return false;
            const uint8_t header = d.buffer[d.position++];
            d.run = (header & kRunBit) != 0;
            d.packetLeft = (header & kCountBits) + 1u;
            if (d.run) {
                for (uint32_t b = 0; b < pixelBytes; ++b) {
                    if (d.position >= d.available) {
                        refill(d, file);
                        if (d.available == 0) return false;
                    }
                    d.runValue[b] = d.buffer[d.position++];
                }
            }
        }

        const uint32_t k = d.packetLeft < left ? d.packetLeft : left;
        d.packetLeft -= k;
        left -= k;

        if (d.run) {
            fillRun(row, d.runValue, pixelBytes, k);
            row += k * pixelBytes;
            continue;
        }
        uint32_t bytes = k * pixelBytes;
        while (bytes > 0) {
            if (d.position >= d.available) {
                refill(d, file);
                if (d.available == 0) return false;
            }
            uint32_t n = d.available - d.position;
            if (n > bytes) n = bytes;
            std::memcpy(row, d.buffer + d.position, n);
            d.position += n;
            row += n;
            bytes -= n;
        }
    }
    return true;
}
