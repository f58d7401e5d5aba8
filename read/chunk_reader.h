#pragma once

#include <cstdint>

#include "host/host_services.h"
#include "read/input_buffer.h"

// Plain pixel data, read through one input buffer of the host's chosen size.
// Rows and refills need not line up: a row continues where the last stopped.
struct ChunkReader : InputBuffer {};

// Allocates the input buffer of exactly bufferSize bytes; false when the host
// has no memory for it.
bool setUpChunkReader(ChunkReader& reader, uint32_t bufferSize);

// Fills the first rowBytes bytes of row. False when the data end first.
bool readChunkedRow(ChunkReader& reader, HostHandle file, uint8_t* row, uint32_t rowBytes);
