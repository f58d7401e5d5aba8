#include <memory>
#include <string>

#include "tool/cli/commands.h"
#include "tool/cli/conversion.h"
#include "tool/formats/image_writer.h"
#include "tool/os/input_files.h"
#include "tool/os/output_file.h"
#include "tool/os/spill_file.h"
#include "tool/tga/load_session.h"

namespace {

// Writes the loaded picture in the planned format, its rows handed to the
// writer as it takes them. False with *error.
bool writeDecoded(const ImageShape& shape, ImageFormat format, const WriteOptions& options,
                  const OutputFile& file, TgaLoadSession& session, std::string* error) {
    if (!file.ready(error)) return false;
    const std::unique_ptr<ImageWriter> writer =
        openImageWriter(file.fd(), format, shape, options, error);
    if (writer == nullptr) return false;
    const RowSink sink = [&](uint32_t y, const uint8_t* row, std::string* why) {
        return writer->put(y, row, why);
    };
    return session.deliver(writer->needs(), sink, error) && writer->finish(error);
}

}  // namespace

int runDecode(const Options& options, const FilterModule& filter) {
    return runConversion(options, "decode", [&](Conversion& c) {
        InputFile input;
        std::string why;
        TgaInfo info;
        if (!input.open(c.input, &why) || !queryTga(filter, input.filterPath(), &info, &why))
            return c.failed(c.label, why);
        const MemoryBudget::Hold hold = c.budget.reserve(
            keepsWhole(info, options.keepPartial)
                ? estimateTgaMemory(info)
                : estimateStreamMemory(info.width, streamedRowBytes(info.width, info.height)));
        TgaLoad load;
        TgaLoadSession session;
        TgaLoadOptions tgaOptions;
        tgaOptions.keepPartial = options.keepPartial;
        tgaOptions.storedOrder = options.storedOrder;
        tgaOptions.queried = &info;
        tgaOptions.spillFolder = spillFolderFor(c.output);
        const TgaProgress reading =
            c.progress.of(input.filterPath(), uint64_t(info.facts.width) * info.facts.height);
        if (!session.open(filter, input.filterPath(), tgaOptions, reading, &load, &why))
            return c.failed(c.label, why);
        if (options.strict && !load.warnings.empty()) {
            c.report.err = strictFailure(c.label, load);
            c.report.status = kExitFailed;
            return c.report;
        }
        c.report.err = loadMessages(c.label, load);
        const ImageShape& shape = load.shape;
        if (!formatKeepsAlpha(c.format) && (shape.channels == 2 || shape.channels == 4))
            c.report.err += c.label + ": notice: alpha dropped (" + formatName(c.format) +
                            " has none)\n";
        OutputFile file(c.output, OutputPolicy{false, options.noClobber});
        c.progress.step(c.label, uint64_t(shape.width) * shape.height, "writing the output");
        bool kept = false;
        if (!writeDecoded(shape, c.format, options.writeOptions, file, session, &why) ||
            !file.commit(&why, &kept))
            return c.failed(session.fileFailed() ? c.label : c.shownOutput, why);
        if (!kept && load.partial) {
            c.report.err += c.label + ": " + load.damage + "; recovered " +
                            std::to_string(load.rowsDecoded) + " of " + std::to_string(load.rows) +
                            " rows into " + c.shownOutput + ", the rest left transparent\n";
            c.report.status = kExitRecovered;
            return c.report;
        }
        return c.written(kept, c.label + " -> " + c.shownOutput + "\n");
    });
}
