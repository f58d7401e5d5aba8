/*
 * Turns each input picture into a TGA file, one batch job per input. A job settles refused and
 * existing outputs first, then gathers the picture into a PictureRows, from a TgaRowStream when
 * the input is TGA and from an ImageReader otherwise. Once every row is in, the input is closed,
 * the depth is chosen, and the output is saved and then committed. The outcome travels back as a
 * FileReport, whose messages and status runBatch receives.
 */
#include <memory>
#include <vector>

#include "host/result.h"
#include "tool/batch.h"
#include "tool/commands.h"
#include "tool/formats/image_reader.h"
#include "tool/image_files.h"
#include "tool/input_files.h"
#include "tool/input_format.h"
#include "tool/load_tga.h"
#include "tool/memory_budget.h"
#include "tool/output_file.h"
#include "tool/picture_rows.h"
#include "tool/quantize.h"
#include "tool/save_tga.h"
#include "tool/spill_file.h"
#include "tool/tga_stream.h"

namespace {

// The format an input is read as: --format when given, else what its bytes
// announce; TGA, which has no signature, otherwise, so that the filter
// judges every file that is nothing else.
ImageFormat inputFormat(const Options& options, const InputFile& input) {
    ImageFormat format = ImageFormat::tga;
    // A name that formatFromName() does not know falls through to the test of the bytes.
    if (!options.format.empty() && formatFromName(options.format, &format)) return format;
    const std::vector<uint8_t> head = headOf(input);
    if (formatFromBytes(head.data(), head.size(), &format)) return format;
    return ImageFormat::tga;
}

// The depth a TGA input is rewritten at when none is asked for: its own, so
// that re-encoding with --rle, say, changes nothing else. Grey and mapped
// files keep 8 bits as a palette, which holds their colours exactly, unless
// they have alpha, which an 8-bit file written here does not keep.
int depthOfTga(const TgaFacts& facts, bool alpha) {
    // A 32-bit file without alpha drops to 24 bits, as its fourth byte says nothing; an 8-bit file
    // with alpha rises to 32. Depths 15 and 16 both become 16.
    switch (facts.pixelDepth) {
        case 8: return alpha ? 32 : 8;
        case 15:
        case 16: return 16;
        case 32: return alpha ? 32 : 24;
        default: return 24;
    }
}

// Gives, for example, "640 x 480, 24-bit, run-length", from the depth chosen for the output rather
// than the input's.
std::string describe(const PictureRows& rows, const SaveChoice& choice) {
    return std::to_string(rows.width()) + " x " + std::to_string(rows.height()) + ", " +
           std::to_string(choice.depth) + "-bit" + (choice.runLength ? ", run-length" : "");
}

}  // namespace

int runEncode(const Options& options, const FilterModule& filter) {
    OutputPlan plan;
    if (const int status = planOutputs(options, &plan); status != kExitOk) return status;

    MemoryBudget budget(options.memory != 0 ? options.memory : defaultMemoryBudget());
    Progress progress(options.quiet == 0 && platform::stderrIsTerminal(), "encode",
                      options.inputs.size());
    BatchTally tally;
    // The index picks the input and its entries in the plan alike. The plan, budget and progress
    // line are shared between jobs; the report, rows and files belong to one call.
    const int status = runBatch(options.inputs, options.jobs, progress, [&](size_t i) {
        const std::string& path = options.inputs[i];
        const std::string label = inputLabel(path);
        const std::string& output = plan.outputs[i];
        const bool toStdout = isStandardStream(output);
        FileReport report;
        if (plan.refused[i]) {
            report.status = kExitFailed;
            return report;
        }
        // This comes before the input is opened, so an input whose output is kept is not checked
        // at all.
        if (plan.existing[i]) {
            if (options.quiet == 0) report.out = output + " " + plan.keptWords + "\n";
            report.kept = true;
            return report;
        }
        const std::string shownOutput = toStdout ? std::string("standard output") : output;
        // The message is appended, so load messages already in the report stay ahead of it. The
        // name passed in says which side is at fault, the input's label or the output.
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
        int ownDepth = 0;  // a TGA input's
        // The picture is held in memory when small, else spilled beside the
        // output; a palette of 256 colours is chosen from its cells of colour.
        auto reserve = [&](const ImageShape& shape) {
            // For a TGA input ownDepth must be set before this is called, or the palette's share
            // would be missed for a file that stays at 8 bits.
            const int depth = options.depth != 0 ? options.depth : ownDepth;
            return budget.reserve(
                estimateStreamMemory(shape.width, streamedRowBytes(shape.width, shape.height)) +
                (depth == 8 ? kPaletteChoiceBytes : 0));
        };
        PictureRows rows;
        // Declared outside both branches so that the reservation lasts through the save, not just
        // the reading.
        MemoryBudget::Hold hold;
        // The row number is ignored: rows are stored in the order they arrive, so both sources
        // below have to give them in picture order.
        const TgaRowStream::RowSink append = [&](uint32_t, const uint8_t* row, std::string* error) {
            return rows.append(row, error);
        };
        if (format == ImageFormat::tga) {
            TgaInfo info;
            // It starts as RESULT_OK so that a failure that sets no code can be told from a
            // refusal by the filter.
            int32_t code = RESULT_OK;
            if (!queryTga(filter, input.filterPath(), &info, &why, &code)) {
                // A file not named as TGA that the filter turns away at its
                // header is more likely an image of some other kind.
                ImageFormat named;
                // The filter's words are replaced only if no format was asked for, a code was set,
                // the file is not empty and its name does not claim TGA. So "photo.tga" keeps the
                // filter's reason, while "notes.txt" gets the list of formats.
                if (options.format.empty() && code != RESULT_OK && input.size() > 0 &&
                    !(formatFromExtension(path, &named) && named == ImageFormat::tga))
                    why = "not an image this tool reads (PNG, JPEG, BMP, GIF, PAM, PPM or TGA)";
                return failed(label, why);
            }
            TgaLoad load;
            TgaRowStream stream;
            TgaLoadOptions tgaOptions;
            tgaOptions.storedOrder = options.storedOrder;
            tgaOptions.queried = &info;
            if (!stream.open(filter, input.filterPath(), tgaOptions, &progress, &load, &why))
                return failed(label, why);
            if (options.quiet < 2) report.err = loadMessages(label, load);
            // The warnings are already in the report unless quiet is 2 or more, so they are shown
            // before this failure. No row has been stored yet.
            if (options.strict && !load.warnings.empty())
                return failed(label, "--strict makes a warning a failure; nothing written");
            const ImageShape shape{load.image.width, load.image.height, load.image.channels};
            ownDepth = depthOfTga(info.facts, load.image.hasAlpha());
            hold = reserve(shape);
            if (!rows.begin(shape, spillFolder, &why)) return failed(shownOutput, why);
            // Delivery can fail while reading the input or while storing rows beside the output;
            // fileFailed() decides which of the two is named.
            if (!stream.deliver(spillFolder, append, &why))
                return failed(stream.fileFailed() ? label : shownOutput, why);
        } else {
            const std::unique_ptr<ImageReader> reader = openImageReader(input.fd(), format, &why);
            if (reader == nullptr) return failed(label, why);
            hold = reserve(reader->shape());
            if (!rows.begin(reader->shape(), spillFolder, &why)) return failed(shownOutput, why);
            // Four bytes a pixel whatever the channel count, since readers hand out RGBA.
            std::vector<uint8_t> row(size_t(reader->shape().width) * 4);
            for (uint32_t y = 0; y < reader->shape().height; ++y) {
                if (!reader->readRow(row.data(), &why)) return failed(label, why);
                if (!append(y, row.data(), &why)) return failed(shownOutput, why);
            }
        }
        // Nothing more is read from the input, so it is let go before the output is made, which
        // matters when a file is rewritten in place.
        input.close();
        SaveChoice choice;
        // The user's depth wins, then a TGA input's own. The default is worked out from the stored
        // rows, so this has to follow the reading.
        choice.depth = options.depth != 0 ? options.depth
                       : ownDepth != 0    ? ownDepth
                                          : defaultDepthFor(rows);
        choice.runLength = options.runLength;
        choice.extension = !options.noExtension;

        OutputFile file(output, OutputPolicy{true, options.noClobber});
        bool kept = false;
        std::string notice;
        // The tests stop at the first failure, so commit() is reached only after a complete save.
        if (!file.ready(&why) || !saveTga(filter, rows, choice, file, &progress, &why, &notice) ||
            !file.commit(&why, &kept))
            return failed(shownOutput, why);
        if (!notice.empty() && options.quiet < 2) report.err += shownOutput + ": notice: " + notice + "\n";
        report.kept = kept;
        // A commit can succeed and still keep an existing file; the report then must not claim
        // that anything was written.
        if (kept) {
            if (options.quiet == 0) report.out = output + " " + plan.keptWords + "\n";
        } else if (options.quiet == 0 && options.inPlace) {
            report.out = label + " rewritten (" + describe(rows, choice) + ")\n";
        } else if (options.quiet == 0 && !toStdout) {
            report.out = label + " -> " + output + " (" + describe(rows, choice) + ")\n";
        }
        return report;
    }, ReportOrder::asFinished, &tally);
    printSummary(options, progress, tally);
    return status;
}
