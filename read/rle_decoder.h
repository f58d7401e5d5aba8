#pragma once

#include <cstdint>

#include "host/host_services.h"
#include "read/input_buffer.h"

// Largest pixel that a header can declare: 255 bits, 32 bytes.
constexpr uint32_t RLE_MAX_PIXEL_BYTES = 32;

// Run-length packets, read through one input buffer whose every refill asks
// for the whole block. The pending packet carries over from row to row:
// packets may cross row ends.
struct RleDecoder : InputBuffer {
    uint32_t packetLeft; // pixels the current packet still covers
    bool run;
    uint32_t pixelBytes;
    uint8_t runValue[RLE_MAX_PIXEL_BYTES];
};

// Chooses the buffer size from the host's bufferSize (2048 to 8192, halved
// while the host has no memory, never below 128) and allocates it. False
// when no buffer of at least 128 bytes could be had; nothing is then held.
bool setUpRleDecoder(RleDecoder& decoder, uint32_t bufferSize, uint32_t pixelDepth);

// Fills the first width pixels of row. False when the packet data end before
// the row is complete; the row is then not to be used.
bool decodeRleRow(RleDecoder& decoder, HostHandle file, uint8_t* row, uint32_t width);
