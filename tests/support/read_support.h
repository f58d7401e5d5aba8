#pragma once

// Helpers for the read-side tests: an open in-memory file, run-length packet
// builders, and a load whose request and bitmap stay visible to the test.

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "host/host_services.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/tga_builder.h"

// An in-memory file opened for reading for the lifetime of the object.
class OpenMemoryFile {
public:
    OpenMemoryFile(const Bytes& bytes, const char* name = "mem:open.bin");
    ~OpenMemoryFile();
    OpenMemoryFile(const OpenMemoryFile&) = delete;
    OpenMemoryFile& operator=(const OpenMemoryFile&) = delete;

    HostHandle handle() const { return handle_; }
    // The handle's current position, asked of the kernel.
    int32_t position() const;

private:
    HostHandle handle_;
};

// One run packet: `count` (1 to 128) copies of `pixel`.
Bytes runPacket(uint32_t count, const Bytes& pixel);
// One raw packet holding `pixels` (1 to 128 pixels of pixelBytes bytes).
Bytes rawPacket(const Bytes& pixels, uint32_t pixelBytes);
// Raw packets that take up exactly `byteCount` bytes of the stream (at least
// pixelBytes + 1), with pattern pixels.
Bytes fillerPackets(uint32_t byteCount, uint32_t pixelBytes, uint32_t seed);
// A varied stream of run and raw packets that covers at least pixelCount
// pixels, each packet of 1 to longest pixels.
Bytes mixedPackets(uint32_t pixelCount, uint32_t pixelBytes, uint32_t seed, uint32_t longest = 128);

// Every delivered row, one after another.
Bytes rowsJoined(const LoadOutcome& outcome);

// The row callback's flag words and indices, as text such as "0:0x27".
std::vector<std::string> rowSummary(const LoadOutcome& outcome);

// The bytes of file rows first .. first + count - 1 of a plain image.
Bytes fileRows(const Bytes& pixels, uint32_t rowBytes, uint32_t first, uint32_t count);
