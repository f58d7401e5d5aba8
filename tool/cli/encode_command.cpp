#include <memory>
#include <string>
#include <vector>

#include "host/result.h"
#include "tool/cli/commands.h"
#include "tool/cli/conversion.h"
#include "tool/cli/input_format.h"
#include "tool/formats/image_reader.h"
#include "tool/os/input_files.h"
#include "tool/os/output_file.h"
#include "tool/os/spill_file.h"
#include "tool/rows/picture_rows.h"
#include "tool/tga/load_session.h"
#include "tool/tga/tga_alpha.h"
#include "tool/tga/quantize.h"
#include "tool/tga/save_tga.h"
#include "tool/tga/tga_metadata.h"
#include "tool/tga/tga_header_rules.h"

namespace {

// The format an input is read as: --format when given, else what its bytes
// announce; TGA, which has no signature, otherwise, so that the filter
// judges every file that is nothing else.
ImageFormat inputFormat(const Options& options, const InputFile& input) {
    const std::vector<uint8_t> head = headOf(input);
    return formatToRead(options.format, head.data(), head.size());
}

// The depth a TGA input is rewritten at when none is asked for: its own, so
// that re-encoding with --rle, say, changes nothing else. Grey and mapped
// files keep 8 bits as a palette, which holds their colours exactly, unless
// they have alpha, which an 8-bit file written here does not keep.
int depthOfTga(const TgaFacts& facts, bool alpha) {
    switch (facts.pixelDepth) {
        case 8: return alpha ? 32 : 8;
        case 15:
        case 16: return 16;
        case 32: return alpha ? 32 : 24;
        default: return 24;
    }
}

std::string describe(const PictureRows& rows, const SaveChoice& choice) {
    return std::to_string(rows.width()) + " x " + std::to_string(rows.height()) + ", " +
           std::to_string(choice.depth) + "-bit" + (choice.runLength ? ", run-length" : "");
}

}  // namespace

int runEncode(const Options& options, const FilterModule& filter) {
    return runConversion(options, "encode", [&](Conversion& c) {
        InputFile input;
        std::string why;
        if (!input.open(c.input, &why)) return c.failed(c.label, why);

        const ImageFormat format = inputFormat(options, input);
        const std::string spillFolder = spillFolderFor(c.output);
        // The picture waits for the save in one row store, held when small
        // and spilled beside the output when not; a palette of 256 colours
        // is chosen from its cells of colour; a reader may hold the whole
        // picture besides. The memory is held until the rows are gone.
        MemoryBudget::Hold hold;
        PictureRows rows;
        TgaMetadata metadata;
        std::string inputNotice;  // what the input held that the rows do not
        int ownDepth = 0;  // a TGA input's
        auto reserve = [&](uint32_t width, uint32_t height, uint64_t readerHolds, bool mayChoosePalette) {
            hold = c.budget.reserve(estimateStreamMemory(width, streamedRowBytes(width, height)) + readerHolds +
                                    (mayChoosePalette ? kPaletteChoiceBytes : 0));
        };
        auto begin = [&](const ImageShape& shape) { return rows.begin(shape, spillFolder, &why); };
        const RowSink put = [&](uint32_t y, const uint8_t* row, std::string* error) {
            return rows.put(y, row, error);
        };
        if (format == ImageFormat::tga) {
            TgaInfo info;
            int32_t code = RESULT_OK;
            if (!queryTga(filter, input, &info, &why, &code)) {
                // A file not named as TGA that the filter turns away at its
                // header is more likely an image of some other kind.
                ImageFormat named;
                if (options.format.empty() && code != RESULT_OK && input.size() > 0 &&
                    !(formatFromExtension(c.input, &named) && named == ImageFormat::tga))
                    why = notAnImageTheToolReads();
                return c.failed(c.label, why);
            }
            // Reserved before the file is read: a small picture whose alpha
            // or colour map must be judged is read whole at once, and
            // waits beside the row store.
            reserve(info.width, info.height, placedRowBytes(info.facts, alphaRuleFor(info.facts, options.alpha)),
                    (options.depth != 0 ? options.depth : depthOfTga(info.facts, false)) == 8);
            TgaLoad load;
            TgaLoadSession session;
            TgaLoadOptions tgaOptions;
            tgaOptions.storedOrder = options.storedOrder;
            tgaOptions.alpha = options.alpha;
            tgaOptions.queried = &info;
            tgaOptions.spillFolder = spillFolder;
            const TgaProgress reading =
                c.progress.of(input.filterPath(), uint64_t(info.facts.width) * info.facts.height);
            if (!session.open(filter, input.filterPath(), tgaOptions, reading, &load, &why))
                return c.failed(c.label, why);
            if (options.quiet < 2) c.report.err = loadMessages(c.label, load);
            if (options.strict && !load.warnings.empty())
                return c.failed(c.label, "--strict makes a warning a failure; nothing written");
            metadata = metadataToCarry(info.facts);
            ownDepth = depthOfTga(info.facts, load.shape.channels == 2 || load.shape.channels == 4);
            if (!begin(load.shape)) return c.failed(c.shownOutput, why);
            // The store places each row itself: the rows come in the file's
            // own order, and wait nowhere else.
            if (!session.deliver(RowNeeds{false, true}, put, &why))
                return c.failed(session.fileFailed() ? c.label : c.shownOutput, why);
        } else {
            const std::unique_ptr<ImageReader> reader = openImageReader(input.fd(), format, &why);
            if (reader == nullptr) return c.failed(c.label, why);
            std::string cut;
            metadata.fields = extensionFieldsOf(reader->metadata(), &cut);
            if (reader->sampleBits() > 8)
                inputNotice = std::to_string(reader->sampleBits()) + " bits a channel cut to 8";
            if (!cut.empty()) inputNotice += (inputNotice.empty() ? "" : "; ") + cut;
            // What a TGA file cannot hold is refused from the header alone,
            // before a row is decoded, held or spilled.
            const ImageShape& shape = reader->shape();
            if (const std::string refused = tgaSizeRefusal(shape.width, shape.height); !refused.empty())
                return c.failed(c.label, refused);
            reserve(shape.width, shape.height, reader->heldBytes(), options.depth == 8);
            if (!begin(shape)) return c.failed(c.shownOutput, why);
            std::vector<uint8_t> row(size_t(reader->shape().width) * 4);
            for (uint32_t y = 0; y < reader->shape().height; ++y) {
                if (!reader->readRow(row.data(), &why)) return c.failed(c.label, why);
                if (!put(y, row.data(), &why)) return c.failed(c.shownOutput, why);
            }
        }
        input.close();
        SaveChoice choice;
        choice.depth = options.depth != 0 ? options.depth
                       : ownDepth != 0    ? ownDepth
                                          : defaultDepthFor(rows);
        choice.runLength = options.runLength;
        choice.extension = !options.noExtension;
        choice.topFirst = options.topFirst;
        if (options.idGiven) metadata.id = options.id;
        if (options.authorGiven) metadata.fields.authorName = options.author;
        if (options.commentGiven) commentLines(options.comment, metadata.fields.comments);
        choice.metadata = metadata;

        OutputFile file(c.output, OutputPolicy{true, options.noClobber});
        bool kept = false;
        std::string notice;
        const TgaProgress writing =
            c.progress.of(file.finalPath(), uint64_t(rows.width()) * rows.height());
        if (!file.ready(&why) || !saveTga(filter, rows, choice, file, writing, &why, &notice) ||
            !file.commit(&why, &kept))
            return c.failed(c.shownOutput, why);
        if (!inputNotice.empty() && options.quiet < 2)
            c.report.err += c.label + ": notice: " + inputNotice + "\n";
        if (!notice.empty() && options.quiet < 2)
            c.report.err += c.shownOutput + ": notice: " + notice + "\n";
        if (options.inPlace) return c.written(kept, c.label + " rewritten (" + describe(rows, choice) + ")\n");
        return c.written(kept, c.label + " -> " + c.shownOutput + " (" + describe(rows, choice) + ")\n");
    });
}
