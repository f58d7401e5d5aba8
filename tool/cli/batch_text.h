#pragma once

// The words a batch says about itself: the progress line while it runs and
// the closing summary.

#include <cstddef>
#include <string>
#include <vector>

// What became of a batch's files.
struct BatchTally {
    size_t written = 0;    // recovered ones among them
    size_t recovered = 0;  // written in part from a damaged file
    size_t kept = 0;       // left as they were (-n, -u)
    size_t failed = 0;
    std::vector<std::string> failedNames;  // in the order given
};

// "300 written, 3 failed (a.tga, b.tga, c.tga), 17 kept", with a newline;
// the failed are named when few, and counts of none are left out.
std::string summaryLine(const BatchTally& tally);

// "encode 297 of 300 files, 41 files/s, 1 s left" after seconds of work.
std::string progressLine(const std::string& verb, size_t done, size_t total, double seconds);

// A duration as a person reads it: "7 s", "2 min 5 s", "1 h 3 min".
std::string durationWords(double seconds);
