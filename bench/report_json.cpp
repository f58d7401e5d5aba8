/*
 * Prints one run as a single JSON object on standard output, piece by piece with printf, without
 * building a tree first. The sections follow one another in a fixed order, and each format string
 * closes the previous array before it opens the next, so a section can't be moved or dropped
 * alone. Text values go through quoted(), and the speed figures of loads and saves through
 * figureMembers, which takes its keys from the same column lists as the text tables.
 */
#include <cstdio>
#include <string>

#include "bench/report.h"
#include "common/json_text.h"

namespace {

using json::quoted;

// A negative value stands for a figure that was not measured and becomes null, so a reader can't
// take it for a speed; 1234.56 becomes 1234.6.
std::string jsonNumber(double v) {
    if (v < 0) return "null";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// A row's figures as JSON members, in the columns' order.
template <typename Row>
std::string figureMembers(const Row& row, const std::vector<FigureColumn<Row>>& columns) {
    // Each member brings its own leading comma, so the result must follow an earlier member, as it
    // does after fileBytes in both callers.
    std::string s;
    for (const FigureColumn<Row>& c : columns)
        s += std::string(", \"") + c.key + "\": " + jsonNumber(row.*c.figure);
    return s;
}

}  // namespace

void printJson(const Report& report) {
    const Options& o = report.options;
    const Results& r = report.results;
    const Machine m = machine();
    std::printf("{\n  \"size\": [%u, %u], \"reps\": %d, \"unit\": \"MB/s of decoded pixel bytes\",\n",
                o.width, o.height, o.reps);
    std::printf("  \"machine\": {\"cpu\": %s, \"cpus\": %ld, \"kernel\": %s, \"compiler\": %s, "
                "\"build\": %s},\n",
                quoted(m.cpu).c_str(), m.cpus, quoted(m.kernel).c_str(),
                quoted(m.compiler).c_str(), quoted(m.build).c_str());
    // The string that quoted() returns lives until the end of the whole printf call, so its
    // c_str() may be passed on directly.
    std::printf("  \"bufferSize\": %u, \"pillow\": %s,\n", o.bufferSize,
                r.pillowVersion.empty() ? "null" : quoted(r.pillowVersion).c_str());
    std::printf("  \"loads\": [");
    for (size_t i = 0; i < r.loads.size(); ++i) {
        const LoadRow& l = r.loads[i];
        // The comma goes before each element but the first, which leaves none trailing; an empty
        // list prints a valid empty array.
        std::printf("%s\n    {\"file\": %s, \"image\": %s, \"rle\": %s, \"pixelBytes\": %llu, "
                    "\"fileBytes\": %llu%s, \"pillowMapped\": %s}",
                    i ? "," : "", quoted(l.file).c_str(), quoted(l.image).c_str(),
                    l.runLength ? "true" : "false", static_cast<unsigned long long>(l.pixelBytes),
                    static_cast<unsigned long long>(l.fileBytes),
                    figureMembers(l, loadFigures()).c_str(), l.pillowMapped ? "true" : "false");
    }
    std::printf("\n  ],\n  \"saves\": [");
    for (size_t i = 0; i < r.saves.size(); ++i) {
        const SaveRow& s = r.saves[i];
        std::printf("%s\n    {\"file\": %s, \"image\": %s, \"rle\": %s, \"pixelBytes\": %llu, "
                    "\"fileBytes\": %llu%s}",
                    i ? "," : "", quoted(s.file).c_str(), quoted(s.image).c_str(),
                    s.runLength ? "true" : "false", static_cast<unsigned long long>(s.pixelBytes),
                    static_cast<unsigned long long>(s.fileBytes),
                    figureMembers(s, saveFigures()).c_str());
    }
    std::printf("\n  ],\n  \"memory\": [");
    for (size_t i = 0; i < r.memory.size(); ++i) {
        const MemoryRow& m2 = r.memory[i];
        // Without peers the stb fields were never filled by a measurement, so null is printed in
        // their place.
        std::printf("%s\n    {\"file\": %s, \"size\": [%u, %u], \"fileBytes\": %llu, "
                    "\"filterHostPeakBytes\": %llu, \"filterRssBytes\": %lld, "
                    "\"stbPeakBytes\": %s, \"stbRssBytes\": %s}",
                    i ? "," : "", quoted(m2.file).c_str(), m2.width, m2.height,
                    static_cast<unsigned long long>(m2.fileBytes),
                    static_cast<unsigned long long>(m2.filterHostPeak),
                    static_cast<long long>(m2.filterRss),
                    o.peers ? std::to_string(m2.stbPeak).c_str() : "null",
                    o.peers ? std::to_string(m2.stbRss).c_str() : "null");
    }
    std::printf("\n  ],\n  \"goals\": [");
    // The verdict in met is printed as it was handed in, not worked out again from the rounded
    // ratio.
    const std::vector<Goal>& g = report.goals;
    for (size_t i = 0; i < g.size(); ++i)
        std::printf("%s\n    {\"goal\": %s, \"file\": %s, \"ratio\": %.3f, \"target\": %.2f, "
                    "\"met\": %s}",
                    i ? "," : "", quoted(g[i].what).c_str(), quoted(g[i].file).c_str(),
                    g[i].ratio, g[i].target, g[i].met ? "true" : "false");
    std::printf("\n  ],\n  \"notes\": [");
    for (size_t i = 0; i < r.notes.size(); ++i)
        std::printf("%s%s", i ? ", " : "", quoted(r.notes[i]).c_str());
    std::printf("],\n  \"seconds\": %.1f\n}\n", report.elapsed);
}
