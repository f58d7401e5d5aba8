#include <memory>
#include <vector>

#include "host/result.h"
#include "tool/cli/batch.h"
#include "tool/cli/commands.h"
#include "tool/formats/image_reader.h"
#include "tool/rows/image_files.h"
#include "tool/os/input_files.h"
#include "tool/tga/load_tga.h"
#include "tool/cli/memory_budget.h"
#include "tool/os/output_file.h"
#include "tool/rows/picture_rows.h"
#include "tool/tga/quantize.h"
#include "tool/tga/save_tga.h"
#include "tool/os/spill_file.h"
#include "tool/tga/tga_header_rules.h"
#include "tool/tga/tga_stream.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The first bytes of an open input, for telling its format.
std::vector<uint8_t> headOf(const InputFile& input) {
    std::vector<uint8_t> head(64);
#if defined(_WIN32)
    const int got = _read(input.fd(), head.data(), static_cast<unsigned>(head.size()));
    _lseek(input.fd(), 0, SEEK_SET);
#else
    const ssize_t got = pread(input.fd(), head.data(), head.size(), 0);
#endif
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
}

ImageFormat inputFormat(const Options& options, const InputFile& input) {
    const std::vector<uint8_t> head = headOf(input);
    return formatToRead(options.format, head.data(), head.size());
}

std::string describe(const PictureRows& rows, const SaveChoice& choice) {
    return std::to_string(rows.width()) + " x " + std::to_string(rows.height()) + ", " +
           std::to_string(choice.depth) + "-bit" + (choice.runLength ? ", run-length" : "");
}

}  // namespace

int runEncode(const Options& options, const FilterModule& filter) {
    OutputPlan plan;
    if (const int status = planOutputs(options, &plan); status != kExitOk) return status;

    MemoryBudget budget(options.memory != 0 ? options.memory : defaultMemoryBudget());
    Progress progress(!options.quiet && platform::stderrIsTerminal(), "encode",
                      options.inputs.size());
    return runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string& path = options.inputs[i];
        const std::string label = inputLabel(path);
        const std::string& output = plan.outputs[i];
        const bool toStdout = isStandardStream(output);
        FileReport report;
        if (plan.existing[i]) {
            if (!options.quiet) report.out = output + " exists and is kept (-n)\n";
            return report;
        }
        const std::string shownOutput = toStdout ? std::string("standard output") : output;
        auto failed = [&](const std::string& name, const std::string& why) {
            report.err += name + ": " + why + "\n";
            report.status = kExitFailed;
            return report;
        };
        InputFile input;
        std::string why;
        if (!input.open(path, &why)) return failed(label, why);

        const ImageFormat format = inputFormat(options, input);
        const std::string spillFolder = spillFolderFor(output);
        // The picture is held in memory when small, else spilled beside the
        // output; a palette of 256 colours is chosen from its cells of colour;
        // a reader may hold the whole picture besides.
        auto reserve = [&](const ImageShape& shape, uint64_t readerHolds) {
            return budget.reserve(
                estimateStreamMemory(shape.width, streamedRowBytes(shape.width, shape.height)) +
                readerHolds + (options.depth == 8 ? kPaletteChoiceBytes : 0));
        };
        PictureRows rows;
        MemoryBudget::Hold hold;
        const TgaRowStream::RowSink put = [&](uint32_t y, const uint8_t* row, std::string* error) {
            return rows.put(y, row, error);
        };
        if (format == ImageFormat::tga) {
            TgaInfo info;
            int32_t code = RESULT_OK;
            if (!queryTga(filter, input.filterPath(), &info, &why, &code)) {
                // A file not named as TGA that the filter turns away at its
                // header is more likely an image of some other kind.
                ImageFormat named;
                if (options.format.empty() && code != RESULT_OK && input.size() > 0 &&
                    !(formatFromExtension(path, &named) && named == ImageFormat::tga))
                    why = kNotAnImageTheToolReads;
                return failed(label, why);
            }
            TgaLoad load;
            TgaRowStream stream;
            TgaLoadOptions tgaOptions;
            tgaOptions.storedOrder = options.storedOrder;
            tgaOptions.queried = &info;
            if (!stream.open(filter, input.filterPath(), tgaOptions,
                             progress.of(input.filterPath(), uint64_t(info.facts.width) * info.facts.height),
                             &load, &why))
                return failed(label, why);
            report.err = loadMessages(label, load);
            if (options.strict && !load.warnings.empty())
                return failed(label, "--strict makes a warning a failure; nothing written");
            const ImageShape shape{load.image.width, load.image.height, load.image.channels};
            hold = reserve(shape, 0);
            if (!rows.begin(shape, spillFolder, &why)) return failed(shownOutput, why);
            // The rows go straight to their places in the one store that
            // waits for the save, in the file's own order.
            if (!stream.deliver(spillFolder, put, &why, false, true))
                return failed(stream.fileFailed() ? label : shownOutput, why);
        } else {
            const std::unique_ptr<ImageReader> reader = openImageReader(input.fd(), format, &why);
            if (reader == nullptr) return failed(label, why);
            // What a TGA file cannot hold is refused from the header alone,
            // before a row is decoded, held or spilled.
            const ImageShape& shape = reader->shape();
            if (const std::string refused = tgaSizeRefusal(shape.width, shape.height); !refused.empty())
                return failed(label, refused);
            hold = reserve(shape, reader->heldBytes());
            if (!rows.begin(reader->shape(), spillFolder, &why)) return failed(shownOutput, why);
            std::vector<uint8_t> row(size_t(reader->shape().width) * 4);
            for (uint32_t y = 0; y < reader->shape().height; ++y) {
                if (!reader->readRow(row.data(), &why)) return failed(label, why);
                if (!put(y, row.data(), &why)) return failed(shownOutput, why);
            }
        }
        SaveChoice choice;
        choice.depth = options.depth != 0 ? options.depth : defaultDepthFor(rows);
        choice.runLength = options.runLength;
        choice.extension = !options.noExtension;

        OutputFile file(output, OutputPolicy{true, options.noClobber});
        bool kept = false;
        std::string notice;
        if (!file.ready(&why) || !saveTga(filter, rows, choice, file,
                                                 progress.of(file.finalPath(), uint64_t(rows.width()) * rows.height()),
                                                 &why, &notice) ||
            !file.commit(&why, &kept))
            return failed(shownOutput, why);
        if (!notice.empty()) report.err += shownOutput + ": notice: " + notice + "\n";
        if (kept) {
            if (!options.quiet) report.out = output + " exists and is kept (-n)\n";
        } else if (!options.quiet && !toStdout) {
            report.out = label + " -> " + output + " (" + describe(rows, choice) + ")\n";
        }
        return report;
    });
}
