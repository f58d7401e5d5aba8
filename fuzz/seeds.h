#pragma once

// Seed inputs for every fuzz target, made in code: the project's sample set
// and further files of every image type, both origins, colour maps of every
// entry size and first index, odd depths, and run-length streams whose
// packets cross rows and input-buffer ends, each wrapped in the parameters
// that its target reads first.

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

using SeedBytes = std::vector<uint8_t>;

// The TGA files on their own.
std::vector<SeedBytes> seedFiles();

// Inputs for one target: "info", "load", "round_trip", "faults" or
// "tool_input".
std::vector<SeedBytes> seedInputs(const std::string& target);

// Files of every format the host tool reads besides TGA (fuzz/tool_input_seeds.cpp).
std::vector<SeedBytes> toolInputSeeds();

// The load parameters as the targets read them (see fuzz/harness.h).
SeedBytes encodeLoadParams(uint8_t depthChoice, uint8_t widthChoice, uint16_t widthValue,
                           uint8_t bufferChoice, uint16_t bufferValue, uint8_t bandChoice,
                           uint16_t first, uint16_t count, uint8_t stopChoice, uint8_t stopRow);

}  // namespace fuzz
