#include <functional>
#include <memory>
#include <vector>

#include "tool/batch.h"
#include "tool/commands.h"
#include "tool/formats/image_writer.h"
#include "tool/input_files.h"
#include "tool/input_format.h"
#include "tool/load_tga.h"
#include "tool/memory_budget.h"
#include "tool/output_file.h"
#include "tool/spill_file.h"
#include "tool/tga_header_rules.h"
#include "tool/tga_stream.h"

namespace {

// Hands the picture's rows, top first, to a consumer. False with *error.
// With rgb the rows are red, green, blue, else RGBA; with anyOrder they may
// come in the file's own order.
using RowProducer =
    std::function<bool(const TgaRowStream::RowSink&, bool rgb, bool anyOrder, std::string*)>;

// Writes the decoded picture in the planned format, row by row straight
// into the output; rows go as red, green, blue where the writer takes them
// so and rgbRows says the producer can give them. With translucent, the
// rows are RGBA and *translucent is set when any pixel is not opaque: only
// then is dropping alpha worth a notice. False with *error.
bool writeDecoded(const ImageShape& shape, ImageFormat format, const WriteOptions& options,
                  const OutputFile& file, bool rgbRows, const RowProducer& produce,
                  bool* translucent, std::string* error) {
    if (!file.ready(error)) return false;
    const std::unique_ptr<ImageWriter> writer =
        openImageWriter(file.fd(), format, shape, options, error);
    if (writer == nullptr) return false;
    const bool rgb = rgbRows && translucent == nullptr && writer->takesRgbRows();
    const bool placed = writer->placesRows();
    const TgaRowStream::RowSink sink = [&](uint32_t y, const uint8_t* row, std::string* why) {
        for (uint32_t x = 0; translucent != nullptr && !*translucent && x < shape.width; ++x)
            *translucent = row[size_t(x) * 4 + 3] != 255;
        if (placed) return rgb ? writer->writeRgbRowAt(y, row, why) : writer->writeRowAt(y, row, why);
        return rgb ? writer->writeRgbRow(row, why) : writer->writeRow(row, why);
    };
    if (!produce(sink, rgb, placed, error)) return false;
    return writer->finish(error);
}

// The rows of a partial load, held whole; those it never had are
// transparent.
bool partialRows(const TgaLoad& load, const TgaRowStream::RowSink& sink, std::string* error) {
    const std::vector<uint8_t> transparent(size_t(load.image.width) * 4, 0);
    for (uint32_t y = 0; y < load.rows; ++y)
        if (!sink(y, pictureRow(load, y, transparent.data()), error)) return false;
    return true;
}

}  // namespace

int runDecode(const Options& options, const FilterModule& filter) {
    OutputPlan plan;
    if (const int status = planOutputs(options, &plan); status != kExitOk) return status;

    MemoryBudget budget(options.memory != 0 ? options.memory : defaultMemoryBudget());
    Progress progress(options.quiet == 0 && platform::stderrIsTerminal(), "decode",
                      options.inputs.size());
    BatchTally tally;
    const int status = runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string label = inputLabel(options.inputs[i]);
        const std::string& output = plan.outputs[i];
        const bool toStdout = isStandardStream(output);
        FileReport report;
        if (plan.refused[i]) {
            report.status = kExitFailed;
            return report;
        }
        if (plan.existing[i]) {
            if (options.quiet == 0) report.out = output + " " + plan.keptWords + "\n";
            report.kept = true;
            return report;
        }
        InputFile input;
        std::string why;
        TgaInfo info;
        if (!input.open(options.inputs[i], &why) ||
            !queryTga(filter, input.filterPath(), &info, &why)) {
            // An image of another kind is said to be one, with the command
            // that reads it, rather than judged as a broken TGA header.
            ImageFormat other;
            const std::vector<uint8_t> head = input.fd() >= 0 ? headOf(input) : std::vector<uint8_t>();
            if (formatFromBytes(head.data(), head.size(), &other)) why = notTgaWords(other);
            report.err = label + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        // --keep-partial holds the picture whole where a file may end early
        // (a run-length file can be told only by decoding it), to keep what
        // it gives; every other picture streams, and so does a run-length
        // picture too large to hold, which then cannot be recovered in part.
        const bool whole =
            options.keepPartial &&
            (sizeRefusal(info.facts, false) ||
             (info.facts.runLength() && imageFitsMemory(info.facts.width, info.facts.height)));
        const MemoryBudget::Hold hold = budget.reserve(
            whole ? estimateTgaMemory(info)
                  : estimateStreamMemory(info.width, streamedRowBytes(info.width, info.height)));
        TgaLoad load;
        TgaRowStream stream;
        TgaLoadOptions tgaOptions;
        tgaOptions.keepPartial = options.keepPartial;
        tgaOptions.storedOrder = options.storedOrder;
        tgaOptions.queried = &info;
        const bool opened =
            whole
                ? loadTga(filter, input.filterPath(), tgaOptions, &progress, &load, &why)
                : stream.open(filter, input.filterPath(), tgaOptions, &progress, &load, &why);
        if (!opened) {
            report.err = label + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        if (options.strict && !load.warnings.empty()) {
            report.err = strictFailure(label, load);
            report.status = kExitFailed;
            return report;
        }
        std::string messages = options.quiet < 2 ? loadMessages(label, load) : std::string();
        const ImageFormat format = plan.formats[i];
        const bool keepsAlpha = format == ImageFormat::png || format == ImageFormat::pam ||
                                format == ImageFormat::bmp;
        bool translucent = false;
        bool* const dropsAlpha = !keepsAlpha && load.image.hasAlpha() ? &translucent : nullptr;
        OutputFile file(output, OutputPolicy{false, options.noClobber});
        const std::string shownOutput = toStdout ? std::string("standard output") : output;
        progress.step(label, uint64_t(load.image.width) * load.image.height, "writing the output");
        bool kept = false;
        ImageShape shape;
        shape.width = load.image.width;
        shape.height = load.partial ? load.rows : load.image.height;
        shape.channels = load.image.channels;
        const std::string spillFolder = spillFolderFor(output);
        const RowProducer produce = [&](const TgaRowStream::RowSink& sink, bool rgb,
                                        bool anyOrder, std::string* error) {
            return whole ? partialRows(load, sink, error)
                         : stream.deliver(spillFolder, sink, error, rgb, anyOrder);
        };
        const bool rgbRows = !whole && stream.canDeliverRgb();
        if (!writeDecoded(shape, format, options.writeOptions, file, rgbRows, produce, dropsAlpha,
                          &why) ||
            !file.commit(&why, &kept)) {
            report.err = messages + (stream.fileFailed() ? label : shownOutput) + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        }
        if (translucent && options.quiet < 2)
            messages += shownOutput + ": notice: alpha dropped (" + formatName(format) + " has none)\n";
        report.err = messages;
        report.kept = kept;
        if (kept) {
            if (options.quiet == 0) report.out = output + " " + plan.keptWords + "\n";
        } else if (load.partial) {
            report.err += label + ": " + load.damage + "; recovered " +
                         std::to_string(load.rowsDecoded) + " of " + std::to_string(load.rows) +
                         " rows into " + shownOutput + ", the rest left transparent\n";
            report.status = kExitRecovered;
        } else if (options.quiet == 0 && !toStdout) {
            report.out = label + " -> " + output + "\n";
        }
        return report;
    }, ReportOrder::asFinished, &tally);
    printSummary(options, progress, tally);
    return status;
}
