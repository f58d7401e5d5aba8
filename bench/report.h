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

void printTables(const Report& report);
void printJson(const Report& report);

// The machine a run measured, for both forms.
struct Machine {
    std::string cpu, kernel, compiler, build;
    long cpus;
};
Machine machine();
