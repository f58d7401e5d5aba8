#pragma once

// One progress line on the terminal (stderr) for batches and large images,
// rewritten in place and cleared before any other output. Silent when
// stderr is not a terminal or when the user asked for quiet.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

class Progress {
public:
    Progress(bool enabled, const char* verb, size_t files);
    ~Progress();

    // What is being done to one image of the given number of pixels, with
    // how far it has got (percent, or -1). Shown only for large images.
    void step(const std::string& file, uint64_t pixels, const char* what, int percent = -1);
    void fileDone();
    // The steps of one picture's load or save, told by what and percent.
    std::function<void(const char* what, int percent)> of(const std::string& file, uint64_t pixels) {
        return [this, file, pixels](const char* what, int percent) { step(file, pixels, what, percent); };
    }

    // Writes text to a stream with the progress line out of the way.
    void print(std::FILE* stream, const std::string& text);

private:
    void drawLocked(bool force);
    void clearLocked();

    bool enabled_;
    const char* verb_;
    size_t files_;
    size_t filesDone_ = 0;
    std::string current_;      // the large image being worked on, if any
    std::string currentStep_;  // ... and what is done to it
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::chrono::steady_clock::time_point start_;
    std::mutex lock_;
};
