#include "read/rle_decoder.h"

#include <cstddef>
#include <cstring>

#include "read/tga_rules.h"
#include "tga/pixel_moves.h"

namespace {

constexpr uint32_t kSmallestBuffer = 2048;
constexpr uint32_t kLargestBuffer = 8192;
constexpr uint32_t kLeastUsable = 128;

constexpr uint8_t kRunBit = 0x80;
constexpr uint8_t kCountBits = 0x7F;
constexpr uint32_t kMaxPacketPixels = 128;

void refill(RleDecoder& d, HostHandle file) { d.refillWhole(file); }

// Writes count copies of one pixel value, never past the last of them.
// PB 0 stands for any pixel size.
template <uint32_t PB>
inline void fillRun(uint8_t* dst, const uint8_t* value, uint32_t pixelBytes, uint32_t count) {
    if constexpr (PB == 1) {
        const uint32_t word = value[0] * 0x01010101u;
        for (; count >= 4; count -= 4, dst += 4) store32(dst, word);
        for (; count > 0; --count) *dst++ = value[0];
    } else if constexpr (PB == 2) {
        const uint32_t word = load16(value) * 0x00010001u;
        for (; count >= 2; count -= 2, dst += 4) store32(dst, word);
        if (count > 0) std::memcpy(dst, value, 2);
    } else if constexpr (PB == 3) {
        const TripleWords t = tripleWords(value);
        for (; count >= 4; count -= 4, dst += 12) {
            store32(dst, t.w[0]);
            store32(dst + 4, t.w[1]);
            store32(dst + 8, t.w[2]);
        }
        for (; count > 0; --count, dst += 3) {
            dst[0] = value[0];
            dst[1] = value[1];
            dst[2] = value[2];
        }
    } else if constexpr (PB == 4) {
        const uint32_t word = load32(value);
        for (; count > 0; --count, dst += 4) store32(dst, word);
    } else {
        // Copy what is already written onto what follows, doubling each time.
        if (count == 0 || pixelBytes == 0) return;
        const uint32_t total = pixelBytes * count;
        std::memcpy(dst, value, pixelBytes);
        uint32_t done = pixelBytes;
        while (done < total) {
            const uint32_t n = done < total - done ? done : total - done;
            std::memcpy(dst + done, dst, n);
            done += n;
        }
    }
}

// Far from the row's end and the buffer's end a packet may be written and
// read in whole chunks: what a chunk puts past the packet's end, the packets
// after it overwrite before the row is handed over. Chunks hold whole pixels.
template <uint32_t PB>
constexpr uint32_t kChunk = PB == 3 ? 24 : PB == 1 ? 64 : 32;
constexpr uint32_t kSpill = 64;  // the most a chunk reads or writes past a packet

template <uint32_t PB>
inline void fillChunks(uint8_t* dst, const uint8_t* value, uint32_t bytes) {
    uint32_t w[3];
    if constexpr (PB == 1) {
        w[0] = value[0] * 0x01010101u;
    } else if constexpr (PB == 2) {
        w[0] = load16(value) * 0x00010001u;
    } else if constexpr (PB == 3) {
        const TripleWords t = tripleWords(value);
        w[0] = t.w[0], w[1] = t.w[1], w[2] = t.w[2];
    } else {
        w[0] = load32(value);
    }
    for (uint32_t done = 0; done < bytes; done += kChunk<PB>, dst += kChunk<PB>) {
        if constexpr (PB == 3) {
#pragma GCC unroll 4
            for (uint32_t i = 0; i < kChunk<PB>; i += 12) {
                store32(dst + i, w[0]);
                store32(dst + i + 4, w[1]);
                store32(dst + i + 8, w[2]);
            }
        } else {
#pragma GCC unroll 4
            for (uint32_t i = 0; i < kChunk<PB>; i += 16) {
                store32(dst + i, w[0]);
                store32(dst + i + 4, w[0]);
                store32(dst + i + 8, w[0]);
                store32(dst + i + 12, w[0]);
            }
        }
    }
}

inline void copyChunks(uint8_t* __restrict dst, const uint8_t* __restrict src, uint32_t bytes) {
    // Long packets copy faster through the C library.
    if (bytes > 64) {
        std::memcpy(dst, src, bytes);
        return;
    }
    // Word by word: a fixed copy through a local array goes by the stack.
    for (uint32_t done = 0; done < bytes; done += 16, dst += 16, src += 16) {
        const uint32_t a = load32(src), b = load32(src + 4), c = load32(src + 8), e = load32(src + 12);
        store32(dst, a);
        store32(dst + 4, b);
        store32(dst + 8, c);
        store32(dst + 12, e);
    }
}

// Two-byte pixels of real images come in short packets, a close to random
// mix of runs and raw stretches, and a branch on the kind costs more than the
// packet. A packet of up to kShortPacket bytes is written without one: every
// word is either the run's value or the next raw bytes, chosen by a mask.
// (One-byte pixels come in longer packets, where the branch pays.)
constexpr uint32_t kShortPacket = 16;

inline void writeShortPacket(uint8_t* __restrict dst, const uint8_t* __restrict src, bool run) {
    const uint32_t fill = load16(src) * 0x00010001u;
    const uint32_t keepRaw = run ? 0u : ~0u;
    store32(dst, fill ^ ((load32(src) ^ fill) & keepRaw));
    store32(dst + 4, fill ^ ((load32(src + 4) ^ fill) & keepRaw));
    store32(dst + 8, fill ^ ((load32(src + 8) ^ fill) & keepRaw));
    store32(dst + 12, fill ^ ((load32(src + 12) ^ fill) & keepRaw));
}

struct FarPackets {
    const uint8_t* next;  // the first packet not decoded
    uint8_t* row;         // where its pixels go
};

// Decodes packets while each lies inside the buffer and the row with room to
// spare for what a short packet or a chunk reads or writes past it (at most
// kSpill bytes). A function of its own, so that its few values stay in
// registers.
template <uint32_t PB>
__attribute__((noinline)) FarPackets decodeFarPackets(const uint8_t* next, const uint8_t* end,
                                                      uint8_t* row, uint8_t* rowEnd) {
    while (end - next > static_cast<ptrdiff_t>(kSpill)) {
        const uint8_t header = *next;
        const uint32_t bytes = ((header & kCountBits) + 1u) * PB;
        if (bytes + kSpill >= static_cast<uint32_t>(end - next) ||
            bytes + kSpill > static_cast<uint32_t>(rowEnd - row))
            break;
        ++next;
        if (PB == 2 && bytes <= kShortPacket) {
            const bool run = (header & kRunBit) != 0;
            writeShortPacket(row, next, run);
            next += run ? PB : bytes;
        } else if (header & kRunBit) {
            fillChunks<PB>(row, next, bytes);
            next += PB;
        } else {
            copyChunks(row, next, bytes);
            next += bytes;
        }
        row += bytes;
    }
    return {next, row};
}

template <uint32_t PB>
bool decodeRow(RleDecoder& d, HostHandle file, uint8_t* row, uint32_t width) {
    const uint32_t pixelBytes = PB != 0 ? PB : d.pixelBytes;
    // The most bytes one packet can take from the buffer.
    const uint32_t wholePacket = 1 + kMaxPacketPixels * pixelBytes;
    uint32_t left = width;
    while (left > 0) {
        // Whole packets that lie inside the buffer need no refill checks;
        // steps near the buffer's end, and a packet carried over from the
        // last row, take the careful path below.
        if (d.packetLeft == 0 && d.position < d.available &&
            d.available - d.position >= wholePacket) {
            const uint8_t* const buffer = d.buffer;
            const uint32_t available = d.available;
            uint32_t position = d.position;
            do {
                if constexpr (PB != 0) {
                    if (left * PB > kSpill) {
                        const FarPackets far = decodeFarPackets<PB>(
                            buffer + position, buffer + available, row, row + left * PB);
                        position = static_cast<uint32_t>(far.next - buffer);
                        left -= static_cast<uint32_t>(far.row - row) / PB;
                        row = far.row;
                    }
                }
                if (available - position < wholePacket) break;
                const uint8_t header = buffer[position++];
                const uint32_t count = (header & kCountBits) + 1u;
                const uint32_t k = count < left ? count : left;
                if (header & kRunBit) {
                    fillRun<PB>(row, buffer + position, pixelBytes, k);
                    if (k < count) {
                        std::memcpy(d.runValue, buffer + position, pixelBytes);
                        d.run = true;
                        d.packetLeft = count - k;
                    }
                    position += pixelBytes;
                } else {
                    copyBytes(row, buffer + position, k * pixelBytes);
                    position += k * pixelBytes;
                    if (k < count) {
                        d.run = false;
                        d.packetLeft = count - k;
                    }
                }
                row += k * pixelBytes;
                left -= k;
            } while (left > 0 && available - position >= wholePacket);
            d.position = position;
            if (left == 0) break;
        }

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
            fillRun<PB>(row, d.runValue, pixelBytes, k);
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
            copyBytes(row, d.buffer + d.position, n);
            d.position += n;
            row += n;
            bytes -= n;
        }
    }
    return true;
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

    d.hold(buffer, size);
    d.packetLeft = 0;
    d.run = false;
    d.pixelBytes = bytesPerPixelOf(pixelDepth);
    return true;
}

bool decodeRleRow(RleDecoder& d, HostHandle file, uint8_t* row, uint32_t width) {
    switch (d.pixelBytes) {
        case 1: return decodeRow<1>(d, file, row, width);
        case 2: return decodeRow<2>(d, file, row, width);
        case 3: return decodeRow<3>(d, file, row, width);
        case 4: return decodeRow<4>(d, file, row, width);
        default: return decodeRow<0>(d, file, row, width);
    }
}
