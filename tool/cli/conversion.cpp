#include "tool/cli/conversion.h"

#include "tool/os/output_file.h"
#include "tool/os/input_files.h"
#include "tool/os/platform.h"

FileReport& Conversion::failed(const std::string& name, const std::string& why) {
    report.err += name + ": " + why + "\n";
    report.status = kExitFailed;
    return report;
}

FileReport& Conversion::written(bool kept, const std::string& done) {
    report.kept = kept;
    if (kept) {
        if (!options.quiet) report.out = output + " " + keptWords + "\n";
    } else if (!done.empty() && !options.quiet && !toStdout()) {
        report.out = done;
    }
    return report;
}

int runConversion(const Options& options, const char* verb,
                  const std::function<FileReport(Conversion&)>& convert) {
    OutputPlan plan;
    if (const int status = planOutputs(options, &plan); status != kExitOk) return status;

    MemoryBudget budget(options.memory != 0 ? options.memory : defaultMemoryBudget());
    Progress progress(!options.quiet && platform::stderrIsTerminal(), verb, options.inputs.size());
    BatchTally tally;
    const int status = runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string& output = plan.outputs[i];
        Conversion c{options,
                     i,
                     options.inputs[i],
                     inputLabel(options.inputs[i]),
                     output,
                     isStandardStream(output) ? std::string("standard output") : output,
                     plan.formats[i],
                     budget,
                     progress,
                     FileReport{},
                     plan.keptWords};
        // Its clash with another input was said before the batch began.
        if (plan.refused[i]) {
            c.report.status = kExitFailed;
            return c.report;
        }
        if (plan.existing[i]) return c.written(true, "");
        return convert(c);
    }, ReportOrder::asFinished, &tally);
    printSummary(options, progress, tally);
    return status;
}
