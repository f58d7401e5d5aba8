#pragma once

// The speed and memory goals that a run is held against, one line each in
// the report's Goals section and in its JSON: the filter's figure over what
// it is compared with, the least ratio it should reach, met or not.

#include <vector>

#include "bench/bench_results.h"
#include "bench/report.h"

std::vector<Goal> benchGoals(const Results& r);
