#include <memory>

#include "tool/batch.h"
#include "tool/commands.h"
#include "tool/formats/image_writer.h"
#include "tool/input_files.h"
#include "tool/load_tga.h"
#include "tool/memory_budget.h"
#include "tool/output_file.h"

namespace {

// Writes the decoded picture in the planned format, row by row straight
// into the output; the rows a partial load never had are written as
// transparent rows. False with *error.
bool writeDecoded(const TgaLoad& load, ImageFormat format, const WriteOptions& options,
                  const OutputFile& file, std::string* error) {
    if (!file.ready(error)) return false;
    const Image& image = load.image;
    ImageShape shape;
    shape.width = image.width;
    shape.height = load.partial ? load.rows : image.height;
    shape.channels = image.channels;
    const std::unique_ptr<ImageWriter> writer =
        openImageWriter(file.fd(), format, shape, options, error);
    if (writer == nullptr) return false;
    const std::vector<uint8_t> transparent(load.partial ? size_t(image.width) * 4 : 0, 0);
    for (uint32_t y = 0; y < shape.height; ++y)
        if (!writer->writeRow(pictureRow(load, y, transparent.data()), error)) return false;
    return writer->finish(error);
}

}  // namespace

int runDecode(const Options& options, const FilterModule& filter) {
    OutputPlan plan;
    if (const int status = planOutputs(options, &plan); status != kExitOk) return status;

    MemoryBudget budget(options.memory != 0 ? options.memory : defaultMemoryBudget());
    Progress progress(!options.quiet && platform::stderrIsTerminal(), "decode",
                      options.inputs.size());
    return runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string label = inputLabel(options.inputs[i]);
        const std::string& output = plan.outputs[i];
        const bool toStdout = isStandardStream(output);
        FileReport report;
        if (plan.existing[i]) {
            if (!options.quiet) report.out = output + " exists and is kept (-n)\n";
            return report;
        }
        InputFile input;
        std::string why;
        TgaInfo info;
        if (!input.open(options.inputs[i], &why) ||
            !queryTga(filter, input.filterPath(), &info, &why)) {
            report.err = label + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        const MemoryBudget::Hold hold = budget.reserve(estimateTgaMemory(info));
        TgaLoad load;
        TgaLoadOptions tgaOptions;
        tgaOptions.keepPartial = options.keepPartial;
        tgaOptions.storedOrder = options.storedOrder;
        if (!loadTga(filter, input.filterPath(), tgaOptions, &progress, &load, &why)) {
            report.err = label + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        if (options.strict && !load.warnings.empty()) {
            report.err = strictFailure(label, load);
            report.status = kExitFailed;
            return report;
        }
        std::string messages = loadMessages(label, load);
        const ImageFormat format = plan.formats[i];
        const bool keepsAlpha = format == ImageFormat::png || format == ImageFormat::pam ||
                                format == ImageFormat::bmp;
        if (!keepsAlpha && load.image.hasAlpha())
            messages += label + ": notice: alpha dropped (" + formatName(format) + " has none)\n";
        OutputFile file(output, OutputPolicy{false, options.noClobber});
        const std::string shownOutput = toStdout ? std::string("standard output") : output;
        progress.step(label, uint64_t(load.image.width) * load.image.height, "writing the output");
        bool kept = false;
        if (!writeDecoded(load, format, options.writeOptions, file, &why) ||
            !file.commit(&why, &kept)) {
            report.err = messages + shownOutput + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        report.err = messages;
        if (kept) {
            if (!options.quiet) report.out = output + " exists and is kept (-n)\n";
        } else if (load.partial) {
            report.err += label + ": " + load.damage + "; recovered " +
                         std::to_string(load.rowsDecoded) + " of " + std::to_string(load.rows) +
                         " rows into " + shownOutput + ", the rest left transparent\n";
            report.status = kExitRecovered;
        } else if (!options.quiet && !toStdout) {
            report.out = label + " -> " + output + "\n";
        }
        return report;
    });
}
