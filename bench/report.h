#pragma once

// The benchmark's report, as tables for people (report_text.cpp) or as JSON
// (report_json.cpp), from the records of one run.

#include <string>
#include <vector>

#include "bench/bench_results.h"

// One line of the Goals section: the filter's figure over what it is held
// against, and the least ratio it should reach.
struct Goal {
    std::string what;
    std::string file;
    double ratio;
    double target;
    bool met;
};

// What a report prints. The goals are handed in rather than worked out here,
// so that further goals join the list before printing and show in both forms.
struct Report {
    const Options& options;
    const Results& results;
    std::vector<Goal> goals;
    double elapsed;
};

// The measured figures of a row of loads or saves, in the order both forms
// give them: the table's heading, the heading of the filter's ratio to it
// (null for the filter's own), the JSON key, and the figure.
template <typename Row>
struct FigureColumn {
    const char* heading;
    const char* ratioHeading;
    const char* key;
    double Row::*figure;
};

inline const std::vector<FigureColumn<LoadRow>>& loadFigures() {
    static const std::vector<FigureColumn<LoadRow>> columns = {
        {"filter", nullptr, "filter", &LoadRow::filter}, {"stb", "/stb", "stb", &LoadRow::stb},
        {"Pillow", "/Pil", "pillow", &LoadRow::pillow}, {"read()", "/read", "read", &LoadRow::read},
        {"rd+cpy", "/rdcp", "readCopy", &LoadRow::readCopy},
        {"memcpy", "/mcpy", "memcpy", &LoadRow::memcpy},
    };
    return columns;
}

inline const std::vector<FigureColumn<SaveRow>>& saveFigures() {
    static const std::vector<FigureColumn<SaveRow>> columns = {
        {"filter", nullptr, "filter", &SaveRow::filter}, {"stb", "/stb", "stb", &SaveRow::stb},
        {"Pillow", "/Pil", "pillow", &SaveRow::pillow}, {"write()", "/write", "write", &SaveRow::write},
        {"memcpy", "/mcpy", "memcpy", &SaveRow::memcpy},
    };
    return columns;
}

void printTables(const Report& report);
void printJson(const Report& report);

// The machine a run measured, for both forms.
struct Machine {
    std::string cpu, kernel, compiler, build;
    long cpus;
};
Machine machine();
