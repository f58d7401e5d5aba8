/*
 * Saves a picture as a TGA file by filling in a save request for the filter and answering its
 * callbacks from one job on the stack. prepareSave sets up the target bitmap, the row buffer and,
 * for 8 bits, the palette; giveRow converts one picture row for each request; finishSave releases
 * the bitmap. After the filter succeeds, the identification field, the descriptor and the
 * extension area are written into the file in that order. When a step fails, the code is turned
 * into a message, and job.error carries the reason if a row could not be read back.
 */
#include "tool/tga/save_tga.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "kernel/kernel.h"
#include "tool/os/output_file.h"
#include "tool/rows/picture_rows.h"
#include "tool/tga/quantize.h"
#include "tool/tga/result_text.h"
#include "tool/tga/tga_descriptor_write.h"
#include "tool/tga/tga_extension_write.h"
#include "tool/tga/tga_id_write.h"
#include "tool/tga/tga_pixels.h"
#include "tool/os/path_text.h"

namespace {

// prepareSave's two answers. The 0 also turns up as the code of the whole save, where saveFailure
// tells its causes apart.
constexpr int32_t kPrepared = 1;
constexpr int32_t kNotPrepared = 0;
constexpr uint32_t kPaletteEntries = 256;

// What one save's host operations share, reached through passThrough1.
struct SaveJob {
    PictureRows* rows = nullptr;
    int depth = 0;
    bool topFirst = false;
    const TgaProgress* progress = nullptr;
    uint8_t* converted = nullptr;
    // The filter is handed raw pointers into this vector and the next, so neither may be resized
    // once prepareSave has returned.
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> paletteBlock;
    PaletteChooser palette;  // 8-bit saves
    bool greyRamp = false;   // 8-bit saves of a grey picture: entry i is grey i
    uint32_t rowsGiven = 0;
    std::string error;  // why a row could not be given
};

// The address travels as a 32-bit number, so the round trip holds only where a pointer fits in 32
// bits.
SaveJob* jobOf(uint32_t passThrough) {
    return reinterpret_cast<SaveJob*>(static_cast<uintptr_t>(passThrough));
}

// Whether 5 bits a channel and 1 of alpha hold every pixel as it is; a row
// that cannot be read back counts as not held.
bool fitsFiveBits(PictureRows& rows) {
    std::string ignored;
    for (uint32_t y = 0; y < rows.height(); ++y) {
        const uint8_t* p = rows.row(y, &ignored);
        if (p == nullptr) return false;
        for (uint32_t x = 0; x < rows.width(); ++x, p += 4) {
            for (int c = 0; c < 3; ++c) {
                // A 5-bit value widens back to 8 bits by repeating its top bits, and only bytes
                // that come out unchanged fit. 132 gives v = 16, then 128 | 4 = 132, which fits;
                // 130 also gives 16 and so comes back as 132, which does not.
                const uint32_t v = p[c] >> 3;
                if (((v << 3) | (v >> 2)) != p[c]) return false;
            }
            // One bit of alpha can stand for 0 and 255 only.
            if (rows.hasAlpha() && p[3] != 0 && p[3] != 255) return false;
        }
    }
    return true;
}

// Must run after the filter has asked for its rows, because the PSNR covers just the rows mapped
// so far. For a 16-bit save, fitsFiveBits reads the picture through again, up to the first pixel
// that does not fit.
std::string lossNotice(PictureRows& image, const SaveChoice& choice, const SaveJob& job) {
    std::string lost;
    auto add = [&](const std::string& what) { lost += (lost.empty() ? "" : "; ") + what; };
    if (image.hasAlpha() && (choice.depth == 8 || choice.depth == 24))
        add("alpha dropped (" + std::to_string(choice.depth) + "-bit TGA has none)");
    if (choice.depth == 16 && !fitsFiveBits(image))
        add(image.hasAlpha() ? "channels reduced to 5 bits and alpha to 1 bit"
                             : "channels reduced to 5 bits");
    if (choice.depth == 8 && !job.greyRamp && !job.palette.exact()) {
        char db[32];
        std::snprintf(db, sizeof db, "%.1f", job.palette.psnr());
        add(std::string("quantized to 256 colours (PSNR ") + db + " dB)");
    }
    if (choice.depth == 16 && image.hasAlpha() && !choice.extension)
        add("without the extension area a reader takes bit 15 as alpha only by its attribute "
            "bits, which are 0");
    return lost;
}

int32_t TGA_CALL prepareSave(void* bitmap, void** convertedSlot, int32_t bitsPerPixel,
                             uint32_t* flagWord, void** rowBufferSlot, int32_t one,
                             uint32_t passThrough1, uint32_t passThrough2, void** paletteSlot) {
    (void)bitmap;
    (void)flagWord;
    (void)one;
    (void)passThrough2;
    SaveJob* job = jobOf(passThrough1);
    PictureRows& rows = *job->rows;
    // Refused before anything is allocated, so there is nothing to release on this path.
    if (bitsPerPixel != job->depth) return kNotPrepared;
    try {
        job->converted = kernelCreateBitmap(static_cast<int32_t>(rows.width()),
                                            static_cast<int32_t>(rows.height()), bitsPerPixel);
        if (job->converted == nullptr) return kNotPrepared;
        // A row of the converted bitmap as the file stores it, with room to
        // spare for a filter that reads a pixel past the end.
        job->rowBuffer.assign(static_cast<size_t>(rows.width()) * (bitsPerPixel / 8) + 4, 0);
        // Zero-filled, so entries past the last chosen colour are black and the fourth byte of
        // each entry stays 0.
        job->paletteBlock.assign(PALETTE_BLOCK_ENTRIES + kPaletteEntries * 4, 0);
        // With entry i equal to grey i, a pixel's grey level is its own index, and neither the
        // choosing pass nor a search is needed.
        if (bitsPerPixel == 8 && job->greyRamp) {
            uint8_t* entry = job->paletteBlock.data() + PALETTE_BLOCK_ENTRIES;
            for (uint32_t i = 0; i < kPaletteEntries; ++i, entry += 4)
                entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
        } else if (bitsPerPixel == 8) {
            // The palette comes from a first pass over every row that only
            // looks; the rows are mapped to it as the filter asks for them.
            if (*job->progress) (*job->progress)("choosing 256 colours", -1);
            for (uint32_t y = 0; y < rows.height(); ++y) {
                // The reason for a failed read goes into job->error; saveFailure uses it to tell
                // this case from a lack of memory, as both return kNotPrepared.
                const uint8_t* row = rows.row(y, &job->error);
                if (row == nullptr) {
                    kernelDestroyBitmap(job->converted);
                    job->converted = nullptr;
                    return kNotPrepared;
                }
                job->palette.look(row, rows.width());
            }
            // Needs every row looked at first, and must itself come before the first map call in
            // giveRow.
            job->palette.choose();
            uint8_t* entry = job->paletteBlock.data() + PALETTE_BLOCK_ENTRIES;
            const std::vector<uint8_t>& colours = job->palette.palette();
            // The chooser lists red, green, blue, while a palette entry starts with blue, so each
            // triple is reversed: entry 5 takes bytes 17, 16 and 15.
            for (uint32_t i = 0; i < job->palette.colors(); ++i, entry += 4) {
                entry[0] = colours[3 * i + 2];
                entry[1] = colours[3 * i + 1];
                entry[2] = colours[3 * i];
            }
        }
    } catch (const std::bad_alloc&) {
        // Caught here so that no exception unwinds through the filter that called. job->error is
        // still empty at this point unless a row read filled it, so the message speaks of memory.
        kernelDestroyBitmap(job->converted);
        job->converted = nullptr;
        return kNotPrepared;
    }
    *convertedSlot = job->converted;
    *rowBufferSlot = job->rowBuffer.data();
    *paletteSlot = job->paletteBlock.data();
    // The three slots are filled only after the last step that can fail. The job keeps ownership
    // of the row buffer and the palette block; only the bitmap is left for finishSave to destroy.
    return kPrepared;
}

// Converts one picture row into the filter's buffer and returns 1, or a FilterStop value that
// saveFailure later explains. For a picture of 10 rows the filter starts with index 9: normally
// that is picture row 9, the bottom one, but with topFirst it becomes 10 - 1 - 9 = 0, the top one.
int32_t TGA_CALL giveRow(void* bitmap, void* converted, void* rowBuffer, int32_t rowIndex,
                         int32_t one, uint32_t flagWord, uint32_t passThrough1,
                         uint32_t passThrough2, void* paletteBlock) {
    (void)bitmap;
    (void)converted;
    (void)one;
    (void)flagWord;
    (void)passThrough2;
    (void)paletteBlock;
    SaveJob* job = jobOf(passThrough1);
    PictureRows& rows = *job->rows;
    if (rowIndex < 0 || static_cast<uint32_t>(rowIndex) >= rows.height()) return int32_t(FilterStop::strayRow);

    // The source bitmap is top-left, so index 0 is the top row, and the
    // filter asks for the bottom row first; a file stored top row first
    // is given the rows the other way up.
    const uint32_t y = job->topFirst ? rows.height() - 1 - static_cast<uint32_t>(rowIndex)
                                     : static_cast<uint32_t>(rowIndex);
    const uint8_t* in = rows.row(y, &job->error);
    if (in == nullptr) return int32_t(FilterStop::host);
    uint8_t* out = static_cast<uint8_t*>(rowBuffer);
    const uint32_t width = rows.width();
    // The rows are RGBA, and in a grey picture the red byte alone gives the level, which is also
    // the palette index.
    if (job->depth == 8 && job->greyRamp)
        for (uint32_t x = 0; x < width; ++x) out[x] = in[4 * x];
    else if (job->depth == 8)
        job->palette.map(in, width, out);
    else
        packTgaPixels(in, width, job->depth, out);
    // Counting rows given, not using the index, makes the percentage rise although the indices
    // fall. The product is taken in 64 bits so that it cannot overflow: 50 rows of 200 give 5000 /
    // 200 = 25.
    ++job->rowsGiven;
    if (*job->progress)
        (*job->progress)("writing", static_cast<int>(uint64_t(job->rowsGiven) * 100 / rows.height()));
    return 1;
}

int32_t TGA_CALL finishSave(void* bitmap, void** convertedSlot, uint32_t* flagWord,
                            void** rowBufferSlot, void** paletteSlot) {
    (void)bitmap;
    (void)flagWord;
    // Only the bitmap is destroyed. The row buffer and palette belong to vectors in the job, so
    // their slots are just cleared, and freeing them here would free them twice.
    kernelDestroyBitmap(static_cast<uint8_t*>(*convertedSlot));
    *convertedSlot = nullptr;
    *rowBufferSlot = nullptr;
    *paletteSlot = nullptr;
    return 1;
}

// Puts a failed save into words and appends the quoted code. Where job.error already explains a
// row that could not be read, that text is returned alone, since the code would add nothing to it.
std::string saveFailure(int32_t code, const PictureRows& image, const SaveChoice& choice,
                        const std::string& finalPath, const SaveJob& job) {
    std::string words;
    switch (code) {
        case RESULT_CREATE_FAILED:
            words = "cannot be created: " + whyNotCreatable(finalPath);
            break;
        case RESULT_WRITE_FAILED: words = "writing stopped part way; the disk may be full"; break;
        case RESULT_NO_MEMORY: words = "not enough memory for a run-length row"; break;
        case RESULT_BAD_FORMAT:
            words = std::to_string(image.width()) + " x " + std::to_string(image.height()) +
                    " pixels is more than a TGA file holds (65535 x 65535 at most)";
            break;
        case RESULT_BAD_BPP:
            words =
                std::to_string(choice.depth) + " bits per pixel is not a depth this filter writes";
            break;
        case kNotPrepared:
            if (!job.error.empty()) return job.error;  // a row that could not be read back
            words = "not enough memory to convert the image";
            break;
        case int32_t(FilterStop::strayRow): words = "the filter asked for a row outside the image"; break;
        case int32_t(FilterStop::host): return job.error;
        default: words = "the save failed"; break;
    }
    return words + " " + quoteResult(code);
}

}  // namespace

// Grey stays grey: 8 bits through a colour map of the 256 greys, which
// holds it exactly.
int defaultDepthFor(const Image& image) {
    // Alpha is tested first, so a grey image with alpha gets 32 bits, not 8. The overload for
    // PictureRows repeats this rule and has to stay in step with it.
    return image.hasAlpha() ? 32 : image.channels == 1 ? 8 : 24;
}

int defaultDepthFor(const PictureRows& rows) {
    return rows.hasAlpha() ? 32 : rows.channels() == 1 ? 8 : 24;
}

// Copies the image row by row into a PictureRows, set up with the folder of writePath, and hands
// that to the main overload, so both kinds of source share one save path. A row that cannot be put
// ends the save before the filter is called.
bool saveTgaAt(const FilterModule& filter, const Image& image, const SaveChoice& choice,
               const std::string& writePath, const std::string& finalPath, const TgaProgress& progress,
               std::string* error, std::string* notice) {
    PictureRows rows;
    const ImageShape shape{image.width, image.height, image.channels};
    if (!rows.begin(shape, textOf(pathOf(writePath).parent_path()), error))
        return false;
    for (uint32_t y = 0; y < image.height; ++y)
        if (!rows.put(y, image.row(y), error)) return false;
    return saveTgaAt(filter, rows, choice, writePath, finalPath, progress, error, notice);
}

bool saveTga(const FilterModule& filter, PictureRows& image, const SaveChoice& choice,
             const OutputFile& output, const TgaProgress& progress, std::string* error,
             std::string* notice) {
    return saveTgaAt(filter, image, choice, output.writePath(), output.finalPath(), progress,
                     error, notice);
}

bool saveTgaAt(const FilterModule& filter, PictureRows& image, const SaveChoice& choice,
               const std::string& writePath, const std::string& finalPath, const TgaProgress& progress,
               std::string* error, std::string* notice) {
    // The callbacks reach this job through its address, so it has to outlive filter.save.
    SaveJob job;
    job.rows = &image;
    job.depth = choice.depth;
    job.topFirst = choice.topFirst;
    job.greyRamp = choice.depth == 8 && image.channels() == 1;
    job.progress = &progress;
    // No pixel is ever written to this bitmap here: the callbacks ignore it and read from the
    // PictureRows instead. It gives the filter the picture's size and row order.
    uint8_t* source = kernelCreateBitmap(static_cast<int32_t>(image.width()),
                                         static_cast<int32_t>(image.height()), 32);
    if (source == nullptr) {
        *error = "not enough memory for a bitmap";
        return false;
    }
    // Rows indexed from the top: the filter then asks for them bottom first.
    put32le(source + BitmapDescriptor::viewOrigin, static_cast<uint32_t>(ORIGIN_TOP_LEFT));

    uint8_t request[SaveRequest::size];
    kernelInitSaveRequest(request, writePath.c_str(), source, choice.depth,
                          choice.runLength ? TGA_RLE : TGA_PLAIN, 0,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&job)), 0, &prepareSave,
                          &finishSave, &giveRow);
    const int32_t code = filter.save(request);
    // Released before the code is looked at, so success and failure both free it.
    kernelDestroyBitmap(source);
    if (code != RESULT_OK) {
        *error = saveFailure(code, image, choice, finalPath, job);
        return false;
    }
    // At 8 and 24 bits the alpha has been dropped, so the extension area must not claim any.
    const bool fileHasAlpha = image.hasAlpha() && (choice.depth == 16 || choice.depth == 32);
    // Without the extension area the descriptor is the filter's, but for
    // the order of the rows, which the tool chose.
    const uint8_t alphaBits = choice.extension ? attributeBitsFor(choice.depth, fileHasAlpha) : 0;
    std::string extensionNote;
    // The order matters: the identification field sits right behind the header and shifts all that
    // follows, while the extension area is found by absolute offsets, so it is appended last. The
    // first step to fail skips the rest.
    if (!insertIdField(writePath, choice.metadata.id, error) ||
        ((choice.extension || choice.topFirst) &&
         !setDescriptor(writePath, alphaBits, choice.topFirst, error)) ||
        (choice.extension &&
         !appendTgaExtension(writePath, fileHasAlpha, error, &extensionNote, &choice.metadata.fields)))
        return false;
    if (notice != nullptr) {
        *notice = lossNotice(image, choice, job);
        if (!extensionNote.empty()) *notice += (notice->empty() ? "" : "; ") + extensionNote;
    }
    return true;
}
