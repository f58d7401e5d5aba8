#pragma once

// What decode and encode share around the one job each does per input: the
// output plan, the memory budget, the progress line, the batch, -n, and
// the words of a result. A command keeps only input -> rows -> writer.

#include <cstdint>
#include <functional>
#include <string>

#include "tool/cli/batch.h"
#include "tool/cli/commands.h"
#include "tool/cli/memory_budget.h"
#include "tool/cli/progress.h"
#include "tool/os/output_file.h"

// One input of a conversion and its planned output.
struct Conversion {
    const Options& options;
    size_t index;
    const std::string& input;   // as given
    std::string label;          // the input in messages
    const std::string& output;  // "-" for standard output
    std::string shownOutput;    // the output in messages
    ImageFormat format;         // the output's
    MemoryBudget& budget;
    Progress& progress;
    FileReport report;
    const std::string& keptWords;  // what a kept output is told (-n, -u)

    bool toStdout() const { return isStandardStream(output); }
    // Adds a failure to the report: "name: why".
    FileReport& failed(const std::string& name, const std::string& why);
    // The report of an output written (kept says -n or -u left it alone),
    // with done saying what was done for the line of a file that was
    // written.
    FileReport& written(bool kept, const std::string& done);
};

// Runs convert once for every input whose output is not left alone by -n
// or -u, nor refused for sharing its output with another input, and ends a
// batch with its summary. verb names the work on the progress line.
// Returns the exit status.
int runConversion(const Options& options, const char* verb,
                  const std::function<FileReport(Conversion&)>& convert);
