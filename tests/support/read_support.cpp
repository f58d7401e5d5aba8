/*
 * Builds run-length streams packet by packet and flattens load results into bytes or text that
 * tests can compare. The builders share one header format: the pixel count less one in the low
 * seven bits, with the top bit set for a run. The stream builders put their packets together from
 * the single-packet ones.
 */
#include "tests/support/read_support.h"

#include <algorithm>
#include <cstdio>

#include "kernel/kernel.h"

OpenMemoryFile::OpenMemoryFile(const Bytes& bytes, const char* name) {
    kernelPutMemoryFile(name, bytes.data(), static_cast<uint32_t>(bytes.size()));
    handle_ = hostOpen(name, HOST_OPEN_READ_ONLY, HOST_PERMIT_READ);
}

OpenMemoryFile::~OpenMemoryFile() {
    if (handle_ != HOST_INVALID_HANDLE) hostClose(handle_);
}

// A seek of zero from the current position reports it without moving.
int32_t OpenMemoryFile::position() const { return hostSeek(handle_, 0, HOST_SEEK_CURRENT); }

namespace {

// A packet's header byte and then its bytes.
Bytes packet(uint8_t header, const Bytes& bytes) {
    Bytes out(1 + bytes.size());
    out[0] = header;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    return out;
}

}  // namespace

Bytes runPacket(uint32_t count, const Bytes& pixel) {
    // A count of 3 gives 0x82 and 128 gives 0xFF; 0 would wrap to 0xFF as well, so it must not be
    // passed.
    return packet(static_cast<uint8_t>(0x80 | (count - 1)), pixel);
}

Bytes rawPacket(const Bytes& pixels, uint32_t pixelBytes) {
    return packet(static_cast<uint8_t>(pixels.size() / pixelBytes - 1), pixels);
}

Bytes fillerPackets(uint32_t byteCount, uint32_t pixelBytes, uint32_t seed) {
    // n packets holding p pixels in all take n + p * pixelBytes bytes; find
    // the fewest packets that fit, each of 1 to 128 pixels.
    for (uint32_t n = 1; n <= byteCount; ++n) {
        if ((byteCount - n) % pixelBytes != 0) continue;
        const uint32_t p = (byteCount - n) / pixelBytes;
        // Each packet needs 1 to 128 pixels. For 400 bytes at 3 per pixel, n = 1 needs 133 pixels,
        // 2 and 3 do not divide, and n = 4 holds 132, split below as 128, 2, 1, 1.
        if (p < n || p > 128 * n) continue;
        Bytes out;
        uint32_t left = p;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t packetsAfter = n - i - 1;
            uint32_t c = left - packetsAfter;  // leave one pixel for each later packet
            if (c > 128) c = 128;
            const Bytes pixels = patternBytes(c * pixelBytes, seed + i);
            const Bytes packet = rawPacket(pixels, pixelBytes);
            out.insert(out.end(), packet.begin(), packet.end());
            left -= c;
        }
        return out;
    }
    // Some sizes have no solution, such as 5 bytes at 3 per pixel, and give an empty result.
    return {};
}

Bytes mixedPackets(uint32_t pixelCount, uint32_t pixelBytes, uint32_t seed, uint32_t longest) {
    Bytes out;
    const Bytes choices = patternBytes(pixelCount + 16, seed);
    uint32_t covered = 0;
    for (uint32_t i = 0; covered < pixelCount; ++i) {
        const uint8_t pick = choices[i % choices.size()];
        // One byte picks both length and kind: 0x85 with longest 10 gives a run of 4. The last
        // packet is not trimmed, so it may pass pixelCount.
        const uint32_t count = 1 + (pick % longest);
        Bytes packet;
        if (pick & 0x80)
            packet = runPacket(count, patternBytes(pixelBytes, seed * 31 + i));
        else
            packet = rawPacket(patternBytes(count * pixelBytes, seed * 37 + i), pixelBytes);
        out.insert(out.end(), packet.begin(), packet.end());
        covered += count;
    }
    return out;
}

Bytes rowsJoined(const LoadOutcome& outcome) {
    Bytes out;
    for (const DeliveredRow& r : outcome.rows) out.insert(out.end(), r.pixels.begin(), r.pixels.end());
    return out;
}

std::vector<std::string> rowSummary(const LoadOutcome& outcome) {
    std::vector<std::string> out;
    for (const DeliveredRow& r : outcome.rows) {
        char text[32];
        std::snprintf(text, sizeof text, "%d:0x%02X", r.index, r.flags);
        out.push_back(text);
    }
    return out;
}

Bytes fileRows(const Bytes& pixels, uint32_t rowBytes, uint32_t first, uint32_t count) {
    // No bounds check: the rows asked for must lie inside pixels. With 30-byte rows, first 2 and
    // count 3 take bytes 60 to 149.
    const auto begin = pixels.begin() + static_cast<std::ptrdiff_t>(first) * rowBytes;
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count) * rowBytes);
}
