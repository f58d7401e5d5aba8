#pragma once

// What one run of the benchmark is asked to do and what it measured: plain
// records shared by the measuring, the Pillow peer and the report.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_images.h"

constexpr double kNone = -1.0;  // a figure not measured

struct Options {
    uint32_t width = 8192;
    uint32_t height = 8192;
    int reps = 5;
    bool quick = false;
    bool json = false;
    bool peers = true;
    bool loads = true;
    bool saves = true;
    uint32_t memoryWidth = 16000;
    uint32_t memoryHeight = 16000;
    uint32_t bufferSize = 65536;
    std::string dir = "/dev/shm";
    std::string python = "/usr/bin/python3";
    std::vector<const ImageKindInfo*> images;
};

struct LoadRow {
    std::string file;
    std::string image;
    bool runLength = false;
    uint64_t pixelBytes = 0;
    uint64_t fileBytes = 0;
    double filter = kNone, stb = kNone, pillow = kNone, read = kNone, memcpy = kNone;
    // Plain files: read() of each piece and a copy of it into a row buffer,
    // the most that a reader copying out of its own buffer can reach.
    double readCopy = kNone;
    bool pillowMapped = false;  // Pillow mapped the file: its figure reads no pixel
};

struct SaveRow {
    std::string file;
    std::string image;
    bool runLength = false;
    uint64_t pixelBytes = 0;
    uint64_t fileBytes = 0;
    double filter = kNone, stb = kNone, pillow = kNone, write = kNone, memcpy = kNone;
};

struct MemoryRow {
    std::string file;
    uint32_t width = 0, height = 0;
    uint64_t fileBytes = 0;
    uint64_t filterHostPeak = 0;   // most bytes live in hostAlloc blocks
    int64_t filterRss = -1;        // RSS high-water mark above the RSS before
    uint64_t stbPeak = 0;          // most bytes live in stb's allocations
    int64_t stbRss = -1;
};

struct Results {
    std::vector<LoadRow> loads;
    std::vector<SaveRow> saves;
    std::vector<MemoryRow> memory;
    std::string pillowVersion;
    std::vector<std::string> notes;
};
