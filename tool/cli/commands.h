#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/cli/batch_text.h"
#include "tool/tga/filter_module.h"
#include "tool/formats/image_format.h"
#include "tool/formats/image_writer.h"
#include "tool/tga/tga_alpha.h"
#include "tool/cli/progress.h"

struct Options {
    std::string command;
    // The inputs as given; with -r, a folder among them is replaced by the
    // files found under it, and relative holds each one's path below it.
    std::vector<std::string> inputs;
    std::vector<std::string> relative;  // parallel to inputs; empty: not found under a folder
    std::string output;        // -o
    std::string filterPath;    // --filter
    std::string format;        // --format
    bool json = false;         // info --json
    bool check = false;        // info --check
    bool brief = false;        // info --brief
    bool keepPartial = false;  // decode --keep-partial
    int quiet = 0;             // -q 1; -qq, --silent or -q -q 2: errors only
    bool runLength = false;    // encode --rle
    bool recursive = false;    // -r
    bool followLinks = false;  // -L: under -r, links to files outside the tree too
    bool listingFailed = false;  // -r: a folder could not be read; the batch fails
    bool noClobber = false;    // -n
    bool update = false;       // -u: outputs newer than their inputs are kept
    bool inPlace = false;      // encode --in-place: each TGA input rewritten over itself
    std::vector<std::string> given;  // the long names of the options given, in order
    int depth = 0;             // encode --depth, 0 for the default
    bool storedOrder = false;  // decode, encode: rows as stored, bit 4 not applied
    bool noExtension = false;  // encode --no-extension
    bool topFirst = false;     // encode --origin top-left
    // encode --id, --author, --comment: given (even empty) or not
    std::string id, author, comment;
    bool idGiven = false, authorGiven = false, commentGiven = false;
    bool strict = false;       // --strict: every warning is a failure
    AlphaMode alpha = AlphaMode::automatic;  // --alpha
    unsigned jobs = 0;         // --jobs, 0 for one per core
    uint64_t memory = 0;       // --memory in bytes, 0 for the default
    WriteOptions writeOptions; // decode --png-level, --quality
    bool writeOptionsGiven = false;
};

// Settles whether convert decodes or encodes and makes options those of
// that command. kExitOk, or the usage status after one line.
int resolveConvert(Options* options);

// Each returns the process's exit status.
int runInfo(const Options& options, const FilterModule& filter);
int runDecode(const Options& options, const FilterModule& filter);
int runEncode(const Options& options, const FilterModule& filter);

// Where each input's output goes, and in what format.
struct OutputPlan {
    std::vector<std::string> outputs;   // one per input; "-" for standard output
    std::vector<ImageFormat> formats;   // one per input
    std::vector<bool> existing;         // -n, -u: the output exists and is left alone
    std::vector<bool> clashing;         // one output for several inputs: none is written
    int status = 0;                     // kExitFailed when some inputs are left out so
    std::string keptWords;              // what a kept output is told: "exists and is kept (-n)"
};

// Whether the command works on a batch (several inputs, or a folder's), which
// ends with a summary line.
bool isBatch(const Options& options);

// The closing line of a batch, on stderr, unless the batch is one file or
// the user asked for errors only.
void printSummary(const Options& options, Progress& progress, const BatchTally& tally);

// Plans the outputs of decode or encode (tool/cli/output_plan.cpp has the
// rules). Returns kExitOk, or the exit status after printing one line
// saying what is wrong.
int planOutputs(const Options& options, OutputPlan* plan);
