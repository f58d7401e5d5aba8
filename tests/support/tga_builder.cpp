/*
 * Builds TGA headers and files as plain bytes, and holds helpers to produce, decode and print test
 * data. The header functions fill a TgaHeader that is then serialized, and tgaFile puts the other
 * parts behind it. Field values are not checked against each other, so a test can also build
 * inconsistent files.
 */
#include "tests/support/tga_builder.h"

#include <cstdio>

TgaHeader tgaHeader(uint8_t imageType, uint16_t width, uint16_t height, uint8_t pixelDepth,
                    uint8_t imageDescriptor) {
    TgaHeader h{};
    h.imageType = imageType;
    h.width = width;
    h.height = height;
    h.pixelDepth = pixelDepth;
    h.imageDescriptor = imageDescriptor;
    return h;
}

TgaHeader tgaHeaderWithMap(uint8_t imageType, uint16_t width, uint16_t height, uint8_t pixelDepth,
                           uint16_t colorMapFirst, uint16_t colorMapLength,
                           uint8_t colorMapEntrySize, uint8_t imageDescriptor) {
    TgaHeader h = tgaHeader(imageType, width, height, pixelDepth, imageDescriptor);
    h.colorMapType = 1;
    h.colorMapFirst = colorMapFirst;
    h.colorMapLength = colorMapLength;
    h.colorMapEntrySize = colorMapEntrySize;
    return h;
}

namespace {

Bytes serialized(const TgaHeader& h) {
    Bytes b(TGA_HEADER_SIZE);
    serializeTgaHeader(h, b.data());
    return b;
}

}  // namespace

Bytes headerBytes(uint8_t idLength, uint8_t mapType, uint8_t imageType, uint16_t mapFirst,
                  uint16_t mapLength, uint8_t mapBits, uint16_t width, uint16_t height,
                  uint8_t depth, uint8_t descriptor, uint16_t xOrigin, uint16_t yOrigin) {
    TgaHeader h = tgaHeader(imageType, width, height, depth, descriptor);
    h.idLength = idLength;
    h.colorMapType = mapType;
    h.colorMapFirst = mapFirst;
    h.colorMapLength = mapLength;
    h.colorMapEntrySize = mapBits;
    h.xOrigin = xOrigin;
    h.yOrigin = yOrigin;
    return serialized(h);
}

Bytes tgaFile(const TgaHeader& header, const Bytes& pixelData, const Bytes& colorMap,
              const Bytes& idField) {
    TgaHeader h = header;
    // A non-empty idField overrides the header's idLength, and must be at most 255 bytes to fit.
    // With an empty one the header's own value stays.
    if (!idField.empty()) h.idLength = static_cast<uint8_t>(idField.size());
    return joinBytes({serialized(h), idField, colorMap, pixelData});
}

// Stops once enough pixels are out and ignores any packets left. On false, out keeps the pixels
// decoded so far; a pixelCount of zero succeeds without reading a packet.
bool referenceRleDecode(const Bytes& packets, uint32_t pixelBytes, uint32_t pixelCount, Bytes* out) {
    out->clear();
    size_t at = 0;
    while (out->size() < static_cast<size_t>(pixelCount) * pixelBytes) {
        if (at >= packets.size()) return false;
        const uint8_t header = packets[at++];
        // The low seven bits hold the count less one, the top bit marks a run. 0x83 repeats the
        // next pixel 4 times, while 0x03 is followed by 4 separate pixels.
        const uint32_t count = (header & 0x7F) + 1u;
        if (header & 0x80) {
            if (at + pixelBytes > packets.size()) return false;
            for (uint32_t i = 0; i < count; ++i)
                out->insert(out->end(), packets.begin() + at, packets.begin() + at + pixelBytes);
            at += pixelBytes;
        } else {
            if (at + count * pixelBytes > packets.size()) return false;
            out->insert(out->end(), packets.begin() + at, packets.begin() + at + count * pixelBytes);
            at += count * pixelBytes;
        }
    }
    // Packets may cover more than the image; the decoder drops the rest.
    out->resize(static_cast<size_t>(pixelCount) * pixelBytes);
    return true;
}

Bytes rawPackets(const Bytes& pixels, uint32_t pixelBytes) {
    Bytes out;
    for (size_t i = 0; i + pixelBytes <= pixels.size(); i += pixelBytes) {
        // A zero header means one raw pixel, so two 3-byte pixels grow from 6 bytes to 8. Bytes
        // that do not fill a last pixel are dropped, and pixelBytes must not be zero.
        out.push_back(0x00);
        out.insert(out.end(), pixels.begin() + i, pixels.begin() + i + pixelBytes);
    }
    return out;
}

Bytes joinBytes(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes patternBytes(uint32_t count, uint32_t seed) {
    Bytes b(count);
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto& v : b) {
        // The same xorshift steps as in SaveHost::fillRows, with the top byte of each state as
        // output.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

std::string hexBytes(const uint8_t* data, size_t size) {
    std::string s;
    // Room for a space, two digits and the terminating null. The space goes before every byte but
    // the first, so the text has none at its end and hexToBytes can read it back.
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
        s += buf;
    }
    return s;
}
