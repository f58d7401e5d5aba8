#pragma once

// Pillow as a peer of the filter: one Python process (bench/pillow_bench.py)
// for the whole run, asked for one repetition at a time between the
// benchmark's own, so that Pillow's figures share their moments.

#include <string>

#include "bench/bench_results.h"

// Starts the process. Where Pillow cannot be had, a note says so and every
// Pillow figure stays unmeasured; a script that fails otherwise ends the run.
void startPillow(const Options& o, Results& results);

bool pillowAvailable();
std::string pillowVersion();

// The seconds of one request ("load FILE", "save FROM TO HOW", "forget");
// *mapped tells whether Pillow mapped the file rather than read it.
double askPillow(const std::string& request, bool* mapped = nullptr);

// Ends the process; a script that failed ends the run.
void stopPillow();
