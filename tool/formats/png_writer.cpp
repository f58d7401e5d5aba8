// PNG through libspng: 8 bits a sample in the colour type the image needs,
// zlib at the level asked for, and the filters a good writer picks for the
// image. A large image is written as its rows come, each row's filter
// chosen by libspng's heuristic over all five. Its first band of rows is
// held and written both with zlib tuned for filtered data and with zlib
// looking only for runs; the image is written the way that gave the smaller
// band. On photographs, whose filtered rows hold few repeats from afar, runs
// alone give the same bytes or fewer at a fraction of the time; drawings
// keep the full search, unfiltered where that is smaller. A small image, where the
// heuristic's misses weigh most, is held and written each of the ways
// below, and the smallest kept.

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "tool/formats/format_writers.h"
#include "tool/formats/png_metadata.h"
#include "tool/formats/png_palette.h"

namespace {

// Images of at most this many pixels are tried every way.
constexpr uint64_t kTriedPixels = 1u << 16;

struct Way {
    int filters;
    int strategy;
};
constexpr Way kHeuristic = {SPNG_FILTER_CHOICE_ALL, Z_FILTERED};
// Where zlib looks only for runs, Paeth, the dearest filter to try, is left
// out: photographs' files grow by 0.2 % and their time falls by a tenth.
constexpr Way kRuns = {SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP | SPNG_FILTER_CHOICE_AVG, Z_RLE};
constexpr Way kPlain = {SPNG_FILTER_CHOICE_NONE, Z_DEFAULT_STRATEGY};
constexpr Way kTriedWays[] = {
    kHeuristic,
    kRuns,
    {SPNG_FILTER_CHOICE_ALL, Z_DEFAULT_STRATEGY},
    kPlain,
    {SPNG_FILTER_CHOICE_SUB, Z_DEFAULT_STRATEGY},
    {SPNG_FILTER_CHOICE_SUB, Z_FILTERED},
    {SPNG_FILTER_CHOICE_UP, Z_DEFAULT_STRATEGY},
    {SPNG_FILTER_CHOICE_UP, Z_FILTERED},
    {SPNG_FILTER_CHOICE_AVG, Z_DEFAULT_STRATEGY},
    {SPNG_FILTER_CHOICE_PAETH, Z_DEFAULT_STRATEGY},
    {SPNG_FILTER_CHOICE_PAETH, Z_FILTERED},
};
// Without compression, filtering only costs time.
constexpr Way kStored = kPlain;
// Rows of a large image written both ways to choose between them: enough
// for zlib's statistics to settle, a small part of a photograph's rows.
constexpr uint32_t kBandRows = 64;

int writeSink(spng_ctx*, void* user, void* data, size_t length) {
    return static_cast<ByteSink*>(user)->write(data, length) ? 0 : SPNG_IO_ERROR;
}

uint8_t colorTypeFor(int channels) {
    switch (channels) {
        case 1: return SPNG_COLOR_TYPE_GRAYSCALE;
        case 2: return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
        case 3: return SPNG_COLOR_TYPE_TRUECOLOR;
        default: return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    }
}

// An encoder writing to sink, ready for the image's rows (img null) or
// given all `height` of them (img the packed rows).
// The chunks besides the pixels: metadata, and the palette of a picture
// written through one (null for none).
struct Chunks {
    const ImageMetadata& metadata;
    const PaletteIndexer* palette;
};

int encode(spng_ctx* ctx, ByteSink* sink, const ImageShape& shape, uint32_t height, int level,
           const Way& way, const std::vector<uint8_t>* img, const Chunks& chunks) {
    struct spng_ihdr ihdr {};
    ihdr.width = shape.width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = chunks.palette != nullptr ? uint8_t(SPNG_COLOR_TYPE_INDEXED) : colorTypeFor(shape.channels);
    int code = spng_set_png_stream(ctx, writeSink, sink);
    if (code == 0) code = spng_set_ihdr(ctx, &ihdr);
    if (code == 0 && chunks.palette != nullptr) code = chunks.palette->setChunks(ctx);
    if (code == 0) code = setPngMetadata(ctx, chunks.metadata);
    if (code == 0) code = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    if (code == 0) code = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, way.strategy);
    if (code == 0) code = spng_set_option(ctx, SPNG_FILTER_CHOICE, way.filters);
    const int flags = img == nullptr ? SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE
                                     : SPNG_ENCODE_FINALIZE;
    if (code == 0)
        code = spng_encode_image(ctx, img == nullptr ? nullptr : img->data(),
                                 img == nullptr ? 0 : img->size(), SPNG_FMT_PNG, flags);
    return code;
}

// The whole file of `height` packed rows written one way, into file.
int encodeHeld(const ImageShape& shape, uint32_t height, int level, const Way& way,
               const std::vector<uint8_t>& img, std::vector<uint8_t>* file, const Chunks& chunks) {
    ByteSink into(file);
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    const int code =
        ctx == nullptr ? SPNG_EMEM : encode(ctx, &into, shape, height, level, way, &img, chunks);
    spng_ctx_free(ctx);
    return code;
}

class PngWriter final : public ImageWriter {
public:
    PngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape, const WriteOptions& options)
        : sink_(std::move(sink)), shape_(shape), level_(options.pngLevel), metadata_(options.metadata) {
        if (!options.palette.empty() && shape.channels >= 3)
            palette_ = std::make_unique<PaletteIndexer>(options.palette);
    }
    ~PngWriter() override { spng_ctx_free(ctx_); }

    bool open(std::string* error) {
        tried_ = level_ > 0 && uint64_t(shape_.width) * shape_.height <= kTriedPixels;
        held_ = tried_ ? shape_.height : level_ > 0 ? std::min(kBandRows, shape_.height) : 0;
        try {
            packed_.resize(rowBytes() * std::max(held_, 1u));
            // A small picture with a palette is tried without it too.
            if (tried_ && palette_) direct_.resize(directRowBytes() * held_);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        if (held_ == 0) return start(kStored, error);
        return true;
    }

    bool writeRow(const uint8_t* rgba, std::string* error) override {
        if (row_ >= shape_.height) return check(SPNG_EOI, error);
        if (row_ < held_) {
            if (!direct_.empty()) packRow(rgba, shape_.width, shape_.channels, direct_.data() + row_ * directRowBytes());
            if (!pack(rgba, packed_.data() + row_++ * rowBytes(), error)) return false;
            if (row_ == held_ && !tried_) return writeBand(error);
            return true;
        }
        ++row_;
        return pack(rgba, packed_.data(), error) && encodeRow(packed_.data(), error);
    }

    bool finish(std::string* error) override {
        if (!tried_) return check(sink_->failed() ? SPNG_IO_ERROR : 0, error);
        std::vector<uint8_t> best;
        int code = 0;
        // The rows as packed (through the palette, where there is one), and
        // a palette picture's as colour too: the smallest file is kept.
        const Chunks direct{metadata_, nullptr};
        const std::pair<const std::vector<uint8_t>*, const Chunks*> trials[] = {
            {&packed_, nullptr}, {direct_.empty() ? nullptr : &direct_, &direct}};
        for (const auto& [rows, asColour] : trials) {
            for (const Way& way : kTriedWays) {
                if (rows == nullptr || code != 0) break;
                std::vector<uint8_t> file;
                code = encodeHeld(shape_, shape_.height, level_, way, *rows, &file,
                                  asColour != nullptr ? *asColour : chunks());
                if (code == 0 && (best.empty() || file.size() < best.size())) best.swap(file);
            }
        }
        if (code == 0 && !sink_->write(best.data(), best.size())) code = SPNG_IO_ERROR;
        return check(code, error);
    }

private:
    size_t rowBytes() const { return palette_ ? shape_.width : directRowBytes(); }
    size_t directRowBytes() const { return size_t(shape_.width) * size_t(shape_.channels); }
    Chunks chunks() const { return {metadata_, palette_.get()}; }

    bool pack(const uint8_t* rgba, uint8_t* out, std::string* error) {
        if (!palette_) {
            packRow(rgba, shape_.width, shape_.channels, out);
            return true;
        }
        if (palette_->index(rgba, shape_.width, out)) return true;
        *error = "a pixel of a colour outside the palette";
        return false;
    }

    bool start(const Way& way, std::string* error) {
        ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
        if (ctx_ == nullptr) {
            *error = "not enough memory";
            return false;
        }
        return check(encode(ctx_, sink_.get(), shape_, shape_.height, level_, way, nullptr, chunks()),
                     error);
    }

    bool encodeRow(const uint8_t* packed, std::string* error) {
        const int code = spng_encode_row(ctx_, packed, rowBytes());
        // SPNG_EOI comes with the last row, after which the file is complete.
        return check(code == SPNG_EOI ? 0 : code, error);
    }

    // The held band decides the way; then its rows go first. Where runs
    // lose, the band is a drawing's, which unfiltered rows may suit better.
    bool writeBand(std::string* error) {
        std::vector<uint8_t> filtered;
        std::vector<uint8_t> other;
        // The band's trial files need no metadata: only their sizes count.
        const ImageMetadata none;
        const Chunks trial{none, palette_.get()};
        int code = encodeHeld(shape_, held_, level_, kHeuristic, packed_, &filtered, trial);
        if (code == 0) code = encodeHeld(shape_, held_, level_, kRuns, packed_, &other, trial);
        Way way = other.size() <= filtered.size() ? kRuns : kHeuristic;
        if (code == 0 && way.strategy == kHeuristic.strategy) {
            other.clear();
            code = encodeHeld(shape_, held_, level_, kPlain, packed_, &other, trial);
            if (other.size() < filtered.size()) way = kPlain;
        }
        if (!check(code, error)) return false;
        if (!start(way, error)) return false;
        for (uint32_t row = 0; row < held_; ++row)
            if (!encodeRow(packed_.data() + row * rowBytes(), error)) return false;
        return true;
    }

    bool check(int code, std::string* error) {
        if (code == 0) return true;
        *error = sink_->failed() ? "cannot be written: " + sink_->why()
                                 : std::string("libspng cannot write it: ") + spng_strerror(code);
        return false;
    }

    std::unique_ptr<ByteSink> sink_;
    ImageShape shape_;
    int level_;
    ImageMetadata metadata_;
    std::unique_ptr<PaletteIndexer> palette_;
    bool tried_ = false;
    // Rows kept before any is encoded: all of a tried image, a large one's band.
    uint32_t held_ = 0;
    spng_ctx* ctx_ = nullptr;
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> direct_;  // a small palette picture's rows as colour
    uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                           const WriteOptions& options, std::string* error) {
    auto writer = std::make_unique<PngWriter>(std::move(sink), shape, options);
    if (!writer->open(error)) return nullptr;
    return writer;
}
