#pragma once

#include <string>
#include <vector>

#include "tool/filter_module.h"
#include "tool/formats/image_writer.h"

struct Options {
    std::string command;
    std::vector<std::string> inputs;
    std::string output;        // -o
    std::string filterPath;    // --filter
    bool json = false;         // info --json
    bool keepPartial = false;  // decode --keep-partial
    bool quiet = false;        // -q
    bool runLength = false;    // encode --rle
    int depth = 0;             // encode --depth, 0 for the default
    bool storedOrder = false;  // decode, encode: rows as stored, bit 4 not applied
    bool noExtension = false;  // encode --no-extension
    bool strict = false;       // --strict: every warning is a failure
    unsigned jobs = 0;         // --jobs, 0 for one per core
    WriteOptions writeOptions; // decode --png-level, --quality
    bool writeOptionsGiven = false;
};

// Each returns the process's exit status.
int runInfo(const Options& options, const FilterModule& filter);
int runDecode(const Options& options, const FilterModule& filter);
int runEncode(const Options& options, const FilterModule& filter);

// Where each input's output goes: -o names a folder when there are several
// inputs or when it is one; otherwise it names the file. Without -o each
// output sits beside its input. False with *error when two inputs would
// land on one name or a folder cannot be made.
bool planOutputs(const Options& options, const char* extension, std::vector<std::string>* outputs,
                 std::string* error);
