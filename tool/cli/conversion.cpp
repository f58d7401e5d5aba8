/*
 * Runs one conversion callback over a batch of inputs. runConversion plans the outputs, clears
 * leftover temporary files, then hands each input to the callback in a Conversion that shares one
 * memory budget and one progress line. The callback ends through failed or written, which fill in
 * that input's report.
 */
#include "tool/cli/conversion.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include "tool/os/output_file.h"
#include "tool/os/input_files.h"
#include "tool/os/platform.h"
#include "tool/os/temp_file.h"

namespace {

// Temporary files of runs that were killed outright stay until a run finds
// them: in the folders this one writes to and the private one.
void removeLeftovers(const OutputPlan& plan) {
    // A set, so a folder shared by many outputs is swept once. An output with no folder part adds
    // an empty path, shown as "." in the message.
    std::set<std::string> folders{privateTempFolder()};
    for (const std::string& output : plan.outputs)
        if (!isStandardStream(output)) folders.insert(std::filesystem::path(output).parent_path().string());
    size_t removed = 0;
    std::string where;
    for (const std::string& folder : folders) {
        const size_t here = removeLeftoverTemporaries(folder);
        if (here == 0) continue;
        removed += here;
        where += (where.empty() ? "" : ", ") + (folder.empty() ? std::string(".") : folder);
    }
    if (removed > 0)
        std::fprintf(stderr, "tgafilter: removed %zu temporary file%s left by runs that were killed (in %s)\n",
                     removed, removed == 1 ? "" : "s", where.c_str());
}

}  // namespace

// Appends to err, so warnings already gathered for this input stay ahead of the failure. Returning
// the report lets a command end with "return c.failed(...)".
FileReport& Conversion::failed(const std::string& name, const std::string& why) {
    report.err += name + ": " + why + "\n";
    report.status = kExitFailed;
    return report;
}

// kept is recorded even when quiet suppresses its line.
FileReport& Conversion::written(bool kept, const std::string& done) {
    report.kept = kept;
    if (kept) {
        if (!options.quiet) report.out = shownOutput + " " + keptWords + "\n";
    } else if (!done.empty() && !options.quiet && !toStdout()) {
        report.out = done;
    }
    return report;
}

int runConversion(const Options& options, const char* verb,
                  const std::function<FileReport(Conversion&)>& convert) {
    OutputPlan plan;
    if (const int status = planOutputs(options, &plan); status != kExitOk) return status;
    // Needs the planned outputs, so a refused plan returns before anything is removed.
    removeLeftovers(plan);

    MemoryBudget budget(options.memory != 0 ? options.memory : defaultMemoryBudget());
    Progress progress(!options.quiet && platform::stderrIsTerminal(), verb, options.inputs.size());
    BatchTally tally;
    const int status = runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string& output = plan.outputs[i];
        // Initialised by position: the order must match Conversion's fields.
        Conversion c{options,
                     i,
                     options.inputs[i],
                     inputLabel(options.inputs[i]),
                     output,
                     isStandardStream(output) ? std::string("standard output") : shownName(output),
                     plan.formats[i],
                     budget,
                     progress,
                     FileReport{},
                     plan.keptWords};
        // Tested before existing, so an input marked as both fails instead of being reported as
        // kept.
        if (plan.clashing[i]) {
            c.report.status = kExitFailed;  // said when the outputs were planned
            return c.report;
        }
        if (plan.existing[i]) return c.written(true, "");
        return convert(c);
    }, ReportOrder::asFinished, &tally);
    printSummary(options, progress, tally);
    // A failure from planning outranks the batch's own status, even kExitRecovered.
    return plan.status != kExitOk ? plan.status : status;
}
