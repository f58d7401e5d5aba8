#pragma once

// What most tests share: a fixture that checks that every test leaves no
// allocation or handle behind, and helpers that load and save through the
// filter's exports with the kernel stand-in.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "tests/support/tga_builder.h"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    int32_t allocationsBefore_ = 0;
    int32_t handlesBefore_ = 0;
};

// One row as the callback received it.
struct DeliveredRow {
    Bytes pixels;
    uint32_t flags;
    int32_t index;
};

struct LoadOutcome {
    int32_t result = 0;
    std::vector<DeliveredRow> rows;
    // What the watching row callback found wrong with its arguments (another
    // bitmap, more than one row, changed user data); empty when nothing.
    std::string problem;
};

struct LoadOptions {
    int32_t bitmapDepth = 0;      // 0: the file's depth rounded to a bitmap depth
    int32_t bitmapWidth = -1;     // -1: the file's width
    uint32_t bufferSize = 4096;
    int32_t firstRow = 0;
    int32_t rowCount = -1;        // -1: the file's height
    int32_t stopAtRow = -1;       // callback index at which to stop ...
    int32_t stopValue = 0;        // ... returning this
    uint32_t rowBytes = 0;        // bytes to copy of each row; 0: width x bytes per pixel
};

// Puts the file into the kernel's memory as `name` and loads it with fltLoad
// through the watching host's row callback (tests/support/observing_host.h).
// The bitmap is made, kept alive for *bitmapOut when given (caller destroys
// it), and destroyed otherwise.
LoadOutcome loadBytes(const Bytes& file, const LoadOptions& options = {},
                      uint8_t** bitmapOut = nullptr, const char* name = "mem:load.tga");

// Service calls of the trace, as text such as "alloc(4096)", "free(4096)" (a
// block named by its allocated size), "close", "open(0x0,0x100)",
// "read(18)", "seek(806,0)", "write(18)", "palette(256)", kept in call
// order; only the services in `which` (all when empty).
std::vector<std::string> traceText(const std::vector<KernelService>& which = {});
