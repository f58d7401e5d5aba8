#pragma once

// Runs one job per file across the machine's cores. The filter keeps no
// state between calls and the kernel is thread-safe, so files are
// independent. Each job's report is printed and flushed as soon as that
// file is done, or, for reports that are the data asked for (info), in the
// order the files were given as soon as the files before it are done. Jobs
// hold memory through a MemoryBudget (tool/cli/memory_budget.h).

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tool/cli/batch_text.h"
#include "tool/cli/progress.h"

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitRecovered = 2;  // a damaged file was written in part
constexpr int kExitUsage = 64;

struct FileReport {
    std::string out;  // for stdout
    std::string err;  // for stderr
    int status = kExitOk;
    bool kept = false;  // the output was left as it was
};

enum class ReportOrder { asFinished, asGiven };

// One job for each of files; threads 0 means one per core. Returns the
// batch's exit status: failed if any job failed, else recovered if any job
// recovered a damaged file. With tally, counts what became of the files.
int runBatch(const std::vector<std::string>& files, unsigned threads, Progress& progress,
             const std::function<FileReport(size_t)>& job,
             ReportOrder order = ReportOrder::asFinished, BatchTally* tally = nullptr);
