#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tool/cli/commands.h"
#include "tool/cli/conversion.h"
#include "tool/cli/input_format.h"
#include "tool/formats/image_writer.h"
#include "tool/os/input_files.h"
#include "tool/os/output_file.h"
#include "tool/os/spill_file.h"
#include "tool/rows/row_store.h"
#include "tool/tga/load_session.h"
#include "tool/tga/tga_alpha.h"
#include "tool/tga/tga_metadata.h"

namespace {

// Writes the loaded picture in the planned format, its rows handed to the
// writer as it takes them. With translucent, the rows are RGBA whatever the
// writer takes, and *translucent is set when any pixel is not opaque: only
// then is dropping alpha worth a notice. False with *error.
bool writeDecoded(const ImageShape& shape, ImageFormat format, const WriteOptions& options,
                  const OutputFile& file, const std::string& spillFolder, TgaLoadSession& session,
                  bool* translucent, std::string* error) {
    if (!file.ready(error)) return false;
    const std::unique_ptr<ImageWriter> writer =
        openImageWriter(file.fd(), format, shape, options, error);
    if (writer == nullptr) return false;
    RowNeeds needs = writer->needs();
    const bool rgbaToRgbWriter = translucent != nullptr && needs.rgb;
    if (translucent != nullptr) needs.rgb = false;
    const RowSink sink = [&](uint32_t y, const uint8_t* row, std::string* why) {
        for (uint32_t x = 0; translucent != nullptr && !*translucent && x < shape.width; ++x)
            *translucent = row[size_t(x) * 4 + 3] != 255;
        if (!rgbaToRgbWriter) return writer->put(y, row, why);
        return needs.anyOrder ? writer->writeRowAt(y, row, why) : writer->writeRow(row, why);
    };
    if (!needs.bottomFirst) return session.deliver(needs, sink, error) && writer->finish(error);
    // A writer that sends its rows bottom first into a stream: the picture
    // waits in a row store (held, or spilled past its budget), which gives
    // them back so a band at a time.
    RowStore store;
    const size_t rowBytes = size_t(shape.width) * (needs.rgb ? 3 : 4);
    if (!store.begin(shape.height, rowBytes, spillFolder, error)) return false;
    const RowSink keep = [&](uint32_t y, const uint8_t* row, std::string* why) { return store.put(y, row, why); };
    if (!session.deliver(RowNeeds{needs.rgb, true, false}, keep, error)) return false;
    for (uint32_t end = shape.height; end > 0;) {
        const uint32_t count = std::min(store.bandRows(), end);
        const uint8_t* rows = store.rows(end - count, count, error);
        if (rows == nullptr) return false;
        for (uint32_t i = count; i-- > 0;)
            if (!sink(end - count + i, rows + rowBytes * i, error)) return false;
        end -= count;
    }
    return writer->finish(error);
}

}  // namespace

int runDecode(const Options& options, const FilterModule& filter) {
    return runConversion(options, "decode", [&](Conversion& c) {
        InputFile input;
        std::string why;
        TgaInfo info;
        if (!input.open(c.input, &why) || !queryTga(filter, input, &info, &why)) {
            // An image of another kind is said to be one, with the command
            // that reads it, rather than judged as a broken TGA header.
            ImageFormat other;
            const std::vector<uint8_t> head = input.fd() >= 0 ? headOf(input) : std::vector<uint8_t>();
            if (formatFromBytes(head.data(), head.size(), &other)) why = notTgaWords(other);
            return c.failed(c.label, why);
        }
        // The writer's part by the channels the rows may come in: a PNG
        // held whole is held at its own width in bytes.
        uint64_t writing = 0;
        for (const int channels :
             possibleChannels(info.facts, alphaRuleFor(info.facts, options.alpha), options.keepPartial))
            writing = std::max(writing, writerHolds(c.format, info.width, info.height, channels));
        const MemoryBudget::Hold hold = c.budget.reserve(
            (keepsWhole(info, options.keepPartial)
                 ? estimateTgaMemory(info)
                 : estimateStreamMemory(info.width, streamedRowBytes(info.width, info.height))) +
            writing);
        TgaLoad load;
        TgaLoadSession session;
        TgaLoadOptions tgaOptions;
        tgaOptions.keepPartial = options.keepPartial;
        tgaOptions.storedOrder = options.storedOrder;
        tgaOptions.alpha = options.alpha;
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
        if (options.quiet < 2) c.report.err = loadMessages(c.label, load);
        const ImageShape& shape = load.shape;
        bool translucent = false;
        bool* const dropsAlpha =
            !formatKeepsAlpha(c.format) && (shape.channels == 2 || shape.channels == 4) ? &translucent
                                                                                         : nullptr;
        OutputFile file(c.output, OutputPolicy{false, options.noClobber});
        c.progress.step(c.label, uint64_t(shape.width) * shape.height, "writing the output");
        bool kept = false;
        WriteOptions writeOptions = options.writeOptions;
        writeOptions.metadata = imageMetadataOf(info.facts);
        if (!writeDecoded(shape, c.format, writeOptions, file, tgaOptions.spillFolder, session, dropsAlpha, &why) ||
            !file.commit(&why, &kept))
            return c.failed(session.fileFailed() ? c.label : c.shownOutput, why);
        if (translucent && options.quiet < 2)
            c.report.err += c.shownOutput + ": notice: alpha dropped (" + formatName(c.format) +
                            " has none)\n";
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
