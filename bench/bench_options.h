#pragma once

#include "bench/bench_results.h"

// Reads the command line into o; false (after the usage text) for an option
// it does not know. --help prints the usage and exits.
bool parseOptions(int argc, char** argv, Options& o);
