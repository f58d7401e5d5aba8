/*
 * Builds a batch's messages from counts and seconds alone, printing nothing and keeping no state.
 * progressLine derives a rate and the time left, and words them through rateWords and
 * durationWords.
 */
#include "tool/cli/batch_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// More names than this make the line unreadable; their messages came
// before it anyway.
constexpr size_t kNamesShown = 5;

// One decimal is kept for slow batches: 2.54 reads "2.5 files/s", 41.3 reads "41 files/s".
std::string rateWords(double perSecond) {
    char text[32];
    std::snprintf(text, sizeof text, perSecond >= 10 ? "%.0f files/s" : "%.1f files/s", perSecond);
    return text;
}

}  // namespace

std::string summaryLine(const BatchTally& tally) {
    std::vector<std::string> parts;
    // "0 written" is said only when there is nothing else to say, so that the line is not empty.
    if (tally.written > 0 || (tally.failed == 0 && tally.kept == 0))
        parts.push_back(std::to_string(tally.written) + " written");
    if (tally.recovered > 0) parts.push_back(std::to_string(tally.recovered) + " of them in part");
    if (tally.failed > 0) {
        std::string failed = std::to_string(tally.failed) + " failed";
        // Names are given only when the list is complete, since a partial one would read as the
        // whole.
        if (tally.failed <= kNamesShown && tally.failedNames.size() == tally.failed) {
            failed += " (";
            for (size_t i = 0; i < tally.failedNames.size(); ++i)
                failed += (i == 0 ? "" : ", ") + tally.failedNames[i];
            failed += ")";
        }
        parts.push_back(failed);
    }
    if (tally.kept > 0) parts.push_back(std::to_string(tally.kept) + " kept");
    std::string line;
    for (const std::string& p : parts) line += (line.empty() ? "" : ", ") + p;
    return line + "\n";
}

std::string durationWords(double seconds) {
    // Rounded before it is split into units, so 59.6 becomes "1 min" and not "60 s". Negative
    // input counts as 0.
    const long long s = std::llround(std::max(0.0, seconds));
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) {
        const std::string minutes = std::to_string(s / 60) + " min";
        return s % 60 == 0 ? minutes : minutes + " " + std::to_string(s % 60) + " s";
    }
    const std::string hours = std::to_string(s / 3600) + " h";
    // Seconds are dropped from an hour on: 3785 gives "1 h 3 min", 3659 gives "1 h".
    return (s % 3600) / 60 == 0 ? hours : hours + " " + std::to_string((s % 3600) / 60) + " min";
}

std::string progressLine(const std::string& verb, size_t done, size_t total, double seconds) {
    std::string line = verb + " " + std::to_string(done) + " of " + std::to_string(total) + " files";
    // Without a finished file or elapsed time there is no rate to divide by.
    if (done == 0 || seconds <= 0) return line;
    const double rate = static_cast<double>(done) / seconds;
    line += ", " + rateWords(rate);
    // 30 of 90 files in 10 s is 3 files/s, and the remaining 60 then take "20 s".
    if (done < total) line += ", " + durationWords(static_cast<double>(total - done) / rate) + " left";
    return line;
}
