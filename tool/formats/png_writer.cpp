// PNG at 8 bits a sample in the colour type the image needs, or as a
// palette where it has 256 colours or fewer and that makes it smaller. Each
// row takes the filter whose differences look smallest; a palette's
// indices, whose differences mean nothing, stay unfiltered. The cost is one
// compression and nothing tried beside it.
//
// An image whose rows fit kHeldBytes is held whole and compressed at the
// end in one call to libdeflate, which gives zlib's bytes or fewer in well
// under zlib's time. A larger one streams through zlib a row at a time, so
// that its memory stays a few rows'.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tool/formats/format_writers.h"
#include "tool/formats/png_chunks.h"
#include "tool/formats/png_palette.h"
#include "tool/formats/png_row_filter.h"

namespace {

// The most bytes of filtered rows held for one compression: a 4096 x 4096
// image of colour and alpha.
constexpr uint64_t kHeldBytes = uint64_t(4096) * (4096 * 4 + 1);
// Compressed bytes gathered into one chunk of a streamed image.
constexpr size_t kStreamChunk = 64 * 1024;

PngColour colourTypeFor(int channels) {
    switch (channels) {
        case 1: return PngColour::grey;
        case 2: return PngColour::greyAlpha;
        case 3: return PngColour::rgb;
        default: return PngColour::rgba;
    }
}

// libdeflate's levels run to 12; its 1 to 9 match zlib's closely in bytes.
struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor a thread, kept between files: making one clears tables
// that cost more than a small image's compression.
libdeflate_compressor* compressorFor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> kept;
    thread_local int keptLevel = -1;
    if (kept == nullptr || keptLevel != level) {
        kept.reset(libdeflate_alloc_compressor(level));
        keptLevel = kept == nullptr ? -1 : level;
    }
    return kept.get();
}

class PngWriter final : public ImageWriter {
public:
    PngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape, int level)
        : sink_(std::move(sink)), shape_(shape), level_(level),
          rowBytes_(size_t(shape.width) * size_t(shape.channels)) {}

    ~PngWriter() override {
        if (streaming_) deflateEnd(&stream_);
    }

    bool open(std::string* error) {
        held_ = uint64_t(rowBytes_ + 1) * shape_.height <= kHeldBytes;
        try {
            if (held_) {
                // Left uninitialised: pages are taken only as rows fill them.
                rows_.reset(new uint8_t[(rowBytes_ + 1) * shape_.height]);
                // Colours are counted only where a palette would save bytes.
                counting_ = shape_.channels >= 3 && level_ > 0 &&
                            uint64_t(shape_.width) * shape_.height * (shape_.channels - 1) > 1024;
                if (counting_) indices_.reset(new uint8_t[(size_t(shape_.width) + 1) * shape_.height]);
                return true;
            }
            above_.assign(rowBytes_, 0);
            row_.resize(rowBytes_);
            filtered_.resize(rowBytes_ + 1);
            out_.resize(kStreamChunk);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        return startStream(error);
    }

    bool takesRgbRows() const override { return shape_.channels == 3; }

    bool writeRow(const uint8_t* rgba, std::string* error) override {
        uint8_t* into = nextRow(error);
        if (into == nullptr) return false;
        packRow(rgba, shape_.width, shape_.channels, into);
        return takeRow(into, error);
    }

    bool writeRgbRow(const uint8_t* rgb, std::string* error) override {
        uint8_t* into = nextRow(error);
        if (into == nullptr) return false;
        std::memcpy(into, rgb, rowBytes_);
        return takeRow(into, error);
    }

    bool finish(std::string* error) override {
        if (y_ != shape_.height) {
            *error = "the image ended after " + std::to_string(y_) + " of its " +
                     std::to_string(shape_.height) + " rows";
            return false;
        }
        return held_ ? writeHeld(error) : endStream(error);
    }

private:
    // Where the next row's packed bytes go.
    uint8_t* nextRow(std::string* error) {
        if (y_ >= shape_.height) {
            *error = "more rows than the image's " + std::to_string(shape_.height);
            return nullptr;
        }
        return held_ ? rows_.get() + y_ * (rowBytes_ + 1) + 1 : row_.data();
    }

    bool takeRow(const uint8_t* packed, std::string* error) {
        const uint32_t y = y_++;
        if (held_) {
            if (counting_) countColours(packed, indices_.get() + size_t(y) * (shape_.width + 1) + 1);
            return true;
        }
        filterPngRow(packed, above_.data(), rowBytes_, shape_.channels, level_ > 0, filtered_.data());
        std::swap(above_, row_);
        return deflateSome(filtered_.data(), filtered_.size(), Z_NO_FLUSH, error);
    }

    void countColours(const uint8_t* packed, uint8_t* index) {
        const int step = shape_.channels;
        for (uint32_t x = 0; x < shape_.width; ++x, packed += step) {
            const uint32_t alpha = step == 4 ? packed[3] : 255u;
            const uint32_t colour = packed[0] | (uint32_t(packed[1]) << 8) | (uint32_t(packed[2]) << 16) |
                                    (alpha << 24);
            if (!palette_.indexOf(colour, index + x)) {
                counting_ = false;
                indices_.reset();
                return;
            }
        }
    }

    // A palette pays for itself once its chunks cost less than the bytes
    // a pixel it saves.
    bool paletteSmaller() const {
        if (!counting_) return false;
        const uint64_t saved = uint64_t(shape_.width) * shape_.height * (shape_.channels - 1);
        return saved > 4 * palette_.size() + 24;
    }

    // Entries with alpha first, so that the transparency chunk ends at the
    // last of them; the indices are renumbered to match.
    void writePaletteChunks(uint8_t* rows, size_t stride, std::string* error, bool* ok) {
        uint8_t order[256];
        uint8_t rgb[256 * 3];
        uint8_t alpha[256];
        size_t next = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < palette_.size(); ++i) {
                const bool translucent = (palette_.colour(i) >> 24) != 255;
                if (translucent == (pass == 0)) order[i] = static_cast<uint8_t>(next++);
            }
        size_t translucent = 0;
        bool moved = false;
        for (size_t i = 0; i < palette_.size(); ++i) {
            const uint32_t c = palette_.colour(i);
            const size_t at = order[i];
            rgb[at * 3] = static_cast<uint8_t>(c);
            rgb[at * 3 + 1] = static_cast<uint8_t>(c >> 8);
            rgb[at * 3 + 2] = static_cast<uint8_t>(c >> 16);
            alpha[at] = static_cast<uint8_t>(c >> 24);
            if (alpha[at] != 255) translucent = std::max(translucent, at + 1);
            moved = moved || at != i;
        }
        if (moved)
            for (uint32_t y = 0; y < shape_.height; ++y) {
                uint8_t* p = rows + y * stride + 1;
                for (uint32_t x = 0; x < shape_.width; ++x) p[x] = order[p[x]];
            }
        *ok = writePngChunk(sink_.get(), "PLTE", rgb, palette_.size() * 3) &&
              (translucent == 0 || writePngChunk(sink_.get(), "tRNS", alpha, translucent));
        if (!*ok) fail(error);
    }

    bool writeHeld(std::string* error) {
        const bool asPalette = paletteSmaller();
        uint8_t* rows = asPalette ? indices_.get() : rows_.get();
        const size_t bytes = asPalette ? shape_.width : rowBytes_;
        const int step = asPalette ? 1 : shape_.channels;
        const size_t stride = bytes + 1;
        if (!writePngStart(sink_.get(), shape_.width, shape_.height,
                           asPalette ? PngColour::palette : colourTypeFor(shape_.channels)))
            return fail(error);
        if (asPalette) {
            bool ok = true;
            writePaletteChunks(rows, stride, error, &ok);
            if (!ok) return false;
        }
        // Filtered in place from the bottom up, so that the row above each
        // is still as it came.
        const bool choose = level_ > 0 && !asPalette;
        std::vector<uint8_t> filtered;
        std::vector<uint8_t> zeros;
        try {
            filtered.resize(stride);
            zeros.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        for (uint32_t y = shape_.height; y-- > 0;) {
            uint8_t* slot = rows + size_t(y) * stride;
            const uint8_t* above = y == 0 ? zeros.data() : slot - stride + 1;
            filterPngRow(slot + 1, above, bytes, step, choose, filtered.data());
            std::memcpy(slot, filtered.data(), stride);
        }
        const size_t total = stride * shape_.height;
        libdeflate_compressor* compressor = compressorFor(level_);
        if (compressor == nullptr) {
            *error = "not enough memory";
            return false;
        }
        const size_t bound = libdeflate_zlib_compress_bound(compressor, total);
        std::unique_ptr<uint8_t[]> packed;
        try {
            packed.reset(new uint8_t[bound]);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        const size_t size = libdeflate_zlib_compress(compressor, rows, total, packed.get(), bound);
        if (size == 0) {
            *error = "the compressed rows outgrew their bound";
            return false;
        }
        if (!writePngChunk(sink_.get(), "IDAT", packed.get(), size) || !writePngEnd(sink_.get()))
            return fail(error);
        return true;
    }

    bool startStream(std::string* error) {
        if (deflateInit(&stream_, level_) != Z_OK) {
            *error = "not enough memory";
            return false;
        }
        streaming_ = true;
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        if (!writePngStart(sink_.get(), shape_.width, shape_.height, colourTypeFor(shape_.channels)))
            return fail(error);
        return true;
    }

    // Feeds bytes to zlib, handing on each chunk's worth it gives back.
    bool deflateSome(const uint8_t* data, size_t n, int flush, std::string* error) {
        stream_.next_in = const_cast<uint8_t*>(data);
        stream_.avail_in = static_cast<uInt>(n);
        for (;;) {
            const int code = deflate(&stream_, flush);
            if (code == Z_STREAM_ERROR) {
                *error = "zlib cannot compress the rows";
                return false;
            }
            const bool full = stream_.avail_out == 0;
            if (full || (flush == Z_FINISH && code == Z_STREAM_END)) {
                const size_t have = out_.size() - stream_.avail_out;
                if (have != 0 && !writePngChunk(sink_.get(), "IDAT", out_.data(), have)) return fail(error);
                stream_.next_out = out_.data();
                stream_.avail_out = static_cast<uInt>(out_.size());
            }
            if (flush == Z_FINISH ? code == Z_STREAM_END : stream_.avail_in == 0 && !full) return true;
        }
    }

    bool endStream(std::string* error) {
        if (!deflateSome(nullptr, 0, Z_FINISH, error)) return false;
        if (!writePngEnd(sink_.get())) return fail(error);
        return true;
    }

    bool fail(std::string* error) {
        *error = "cannot be written: " + sink_->why();
        return false;
    }

    std::unique_ptr<ByteSink> sink_;
    ImageShape shape_;
    int level_;
    size_t rowBytes_;
    uint32_t y_ = 0;
    bool held_ = false;
    // A held image: its rows, each after a byte for its filter type, and
    // while its colours may still fit a palette, their indices likewise.
    std::unique_ptr<uint8_t[]> rows_;
    bool counting_ = false;
    PngPalette palette_;
    std::unique_ptr<uint8_t[]> indices_;
    // A streamed image: the row before, this row, its filtered bytes and
    // zlib's output.
    bool streaming_ = false;
    z_stream stream_{};
    std::vector<uint8_t> above_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> filtered_;
    std::vector<uint8_t> out_;
};

}  // namespace

std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                           const WriteOptions& options, std::string* error) {
    auto writer = std::make_unique<PngWriter>(std::move(sink), shape, options.pngLevel);
    if (!writer->open(error)) return nullptr;
    return writer;
}
