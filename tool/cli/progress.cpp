/*
 * Keeps one status line on stderr for callers that may report from several threads. step() and
 * fileDone() change the text under lock_ and pass it to drawLocked(), which decides whether it is
 * drawn now or skipped. print() and the destructor erase the line first through clearLocked().
 * Both Locked methods rely on the caller holding lock_.
 */
#include "tool/cli/progress.h"

#include "tool/cli/batch_text.h"

namespace {

// Images below this many pixels finish before a progress line would help.
constexpr uint64_t kLargeImagePixels = 4u << 20;
// A few times a second: often enough to see it move, seldom enough to read.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(bool enabled, const char* verb, size_t files)
    : enabled_(enabled), verb_(verb), files_(files), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    std::lock_guard<std::mutex> guard(lock_);
    clearLocked();
}

void Progress::step(const std::string& file, uint64_t pixels, const char* what, int percent) {
    if (!enabled_ || pixels < kLargeImagePixels) return;
    std::string stepName = file + ": " + what;
    std::string text = percent >= 0 ? stepName + " " + std::to_string(percent) + "%" : stepName;
    std::lock_guard<std::mutex> guard(lock_);
    if (text == current_) return;
    // A new step is drawn at once; a new percentage of the same step is subject to the redraw
    // interval.
    const bool newStep = stepName != currentStep_;
    currentStep_ = std::move(stepName);
    current_ = std::move(text);
    drawLocked(newStep);
}

void Progress::fileDone() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> guard(lock_);
    ++filesDone_;
    current_.clear();
    currentStep_.clear();
    // The last file forces the draw, so that the final count is not lost to the interval.
    drawLocked(filesDone_ == files_);
}

void Progress::print(std::FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    clearLocked();
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

void Progress::drawLocked(bool force) {
    if (files_ <= 1 && current_.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && shown_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    std::string line = verb_;
    if (files_ > 1)
        line = progressLine(verb_, filesDone_, files_,
                            std::chrono::duration<double>(now - start_).count());
    if (!current_.empty()) line += (files_ > 1 ? ", " : " ") + current_;
    // The carriage return and erase sequence remove the old line whole, so a shorter text leaves
    // no tail; without a newline the next draw lands on the same row.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clearLocked() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}
