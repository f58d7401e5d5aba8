// PNG at 8 bits a sample in the colour type the image needs, or as a
// palette where it has 256 colours or fewer and that makes it smaller. Each
// row takes the filter whose differences look smallest, unless a sample of
// the rows compresses smaller unfiltered (drawings, whose exact repeats the
// filters break up); a palette's indices, whose differences mean nothing,
// stay unfiltered. The cost is one compression, and the sample's trial
// costs a small part of it.
//
// An image held whole is compressed at the end in one call to libdeflate,
// which gives about zlib's bytes in half its time or less. It is held as
// palette indices while its colours fit a palette (at 1, 2, 4 or 8 bits a
// pixel, as few as its colours so far need: a two-colour picture of
// 4096 x 4096 holds 2 MiB), and as its packed rows from the first row that
// brings a 257th colour, the rows before rebuilt from the indices. An image
// whose rows do not fit kHeldBytes streams through zlib a row at a time, so
// that its memory stays a few rows'.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tool/formats/format_writers.h"
#include "tool/formats/little_endian.h"
#include "tool/formats/png_chunks.h"
#include "tool/formats/png_index_rows.h"
#include "tool/formats/png_metadata.h"
#include "tool/formats/png_palette.h"
#include "tool/formats/png_row_filter.h"

namespace {

// The most bytes of rows held for one compression: a 4096 x 4096 image of
// colour and alpha with its filter bytes.
constexpr uint64_t kHeldBytes = uint64_t(4096) * (4096 * 4 + 1);
// Compressed bytes gathered into one chunk of a streamed image.
constexpr size_t kStreamChunk = 64 * 1024;
// The trial compresses, both unfiltered and filtered, the first kSampleRows
// of every kSampleEvery rows (a thirty-second), at libdeflate's fastest
// level, which on these rows costs 0.7 to 0.95 of level 6 a byte: the two
// cost about a twentieth of the compression that follows. Unfiltered rows
// must win it by a tenth: on a sample of a few rows a near thing says
// nothing, and the drawings that unfiltered rows suit win by far more.
constexpr uint32_t kSampleRows = 2;
constexpr uint32_t kSampleEvery = 64;
constexpr int kSampleLevel = 1;
constexpr double kPlainWins = 0.9;
// Each compression has a setup of its own (about 10 us), which on a small
// image's sample would cost a fifth of the image's compression: images of
// fewer bytes than this are not tried.
constexpr uint64_t kTriedBytes = 128 * 1024;

// libdeflate's level for each of zlib's levels that the tool takes.
// Through 8 they take well under zlib's time for about its bytes: fewer
// than zlib's default strategy gives, up to 4 % more than its filtered
// strategy on small images with alpha. zlib's 9, asked for the smallest
// file, becomes libdeflate's 10, the first that weighs each match by its
// cost in bits: up to a fifth smaller than zlib's 9 on drawings, sprites
// and palettes. Levels 11 and 12 gain up to 7 % more (on drawings) for
// two to five times the time.
constexpr int kDeflateLevel[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10};
// At level 9, filtered rows that a quick compression of a sample keeps at
// half their bytes or more hold what zlib's filtered strategy is made for:
// small values at random, the residue of photographs and noise, where it
// leaves the short matches that libdeflate takes as literals and comes
// out up to 0.2 % smaller than libdeflate's 10. On drawings, sprites,
// textures and palette indices libdeflate's 10 is 1 to 30 % smaller, and
// their samples keep 5 to 45 %.
constexpr double kNearlyRandom = 0.5;
// That sample: every so many rows, a sixteenth of them or 2 KiB and more,
// so that a small image's is not a row or two; under a tenth of the
// compression it decides.
constexpr uint64_t kRandomSampleBytes = 2048;
constexpr uint32_t kRandomSampleEvery = 16;

PngColour colourTypeFor(int channels) {
    switch (channels) {
        case 1: return PngColour::grey;
        case 2: return PngColour::greyAlpha;
        case 3: return PngColour::rgb;
        default: return PngColour::rgba;
    }
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A compressor a level and thread, kept between files, so that a batch of
// small images does not allocate one for each.
libdeflate_compressor* compressorFor(int level) {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> kept[13];
    if (kept[level] == nullptr) kept[level].reset(libdeflate_alloc_compressor(level));
    return kept[level].get();
}

// Bytes compressed whole with zlib's framing; false when there is not
// the memory for it.
bool compressWhole(int level, const uint8_t* data, size_t n, std::unique_ptr<uint8_t[]>* out, size_t* size) {
    libdeflate_compressor* compressor = compressorFor(level);
    if (compressor == nullptr) return false;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, n);
    try {
        // Left uninitialised: pages are taken only as bytes fill them.
        out->reset(new uint8_t[bound]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    *size = libdeflate_zlib_compress(compressor, data, n, out->get(), bound);
    return *size != 0;
}

// Bytes compressed whole by zlib at level 9 with the filtered strategy;
// false when there is not the memory for it.
bool compressFiltered(const uint8_t* data, size_t n, std::unique_ptr<uint8_t[]>* out, size_t* size) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_FILTERED) != Z_OK) return false;
    const uLong bound = deflateBound(&stream, uLong(n));
    try {
        out->reset(new uint8_t[bound]);
    } catch (const std::bad_alloc&) {
        deflateEnd(&stream);
        return false;
    }
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(n);
    stream.next_out = out->get();
    stream.avail_out = uInt(bound);
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    *size = bound - stream.avail_out;
    deflateEnd(&stream);
    return done;
}

// Whether filtered rows compress as little as noise does, judged on a
// sample of them; false too when there is not the memory to judge.
bool nearlyRandom(const uint8_t* rows, size_t stride, uint32_t height) {
    const uint64_t all = uint64_t(stride) * height;
    const uint32_t every = uint32_t(std::clamp<uint64_t>(all / kRandomSampleBytes, 1, kRandomSampleEvery));
    std::vector<uint8_t> sample;
    try {
        for (uint32_t y = 0; y < height; y += every)
            sample.insert(sample.end(), rows + size_t(y) * stride, rows + size_t(y + 1) * stride);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_ptr<uint8_t[]> out;
    size_t size = 0;
    return compressWhole(kSampleLevel, sample.data(), sample.size(), &out, &size) &&
           double(size) >= kNearlyRandom * double(sample.size());
}

// Where a row comes from: shape.width pixels of `step` bytes, red first
// (alpha fourth where step is 4).
struct SourceRow {
    const uint8_t* bytes;
    int step;
};

class PngWriter final : public ImageWriter {
public:
    PngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape, int level,
              const ImageMetadata& metadata)
        : sink_(std::move(sink)), shape_(shape), level_(level), metadata_(metadata),
          rowBytes_(size_t(shape.width) * size_t(shape.channels)), index_(shape.width, shape.height) {}

    ~PngWriter() override {
        if (mode_ == Mode::streamed) deflateEnd(&stream_);
    }

    bool open(std::string* error) {
        const uint64_t rows = uint64_t(rowBytes_ + 1) * shape_.height;
        const uint64_t indices = (uint64_t(shape_.width) + 1) * shape_.height;
        const uint64_t pixels = uint64_t(shape_.width) * shape_.height;
        // Colours are counted only where a palette could save bytes.
        const bool mayIndex = shape_.channels >= 3 && level_ > 0 && pixels * (shape_.channels - 1) > 1024;
        try {
            if (mayIndex && indices <= kHeldBytes) {
                indexRow_.resize(shape_.width);
                if (!index_.widen(1, 0)) throw std::bad_alloc();
                mode_ = Mode::indexed;
                return true;
            }
            if (rows <= kHeldBytes) {
                rows_.reset(new uint8_t[size_t(rows)]);
                mode_ = Mode::held;
                return true;
            }
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        return startStream(error);
    }

    bool takesRgbRows() const override { return shape_.channels == 3; }

    bool writeRow(const uint8_t* rgba, std::string* error) override { return take({rgba, 4}, error); }

    bool writeRgbRow(const uint8_t* rgb, std::string* error) override { return take({rgb, 3}, error); }

    bool finish(std::string* error) override {
        if (y_ != shape_.height) {
            *error = "the image ended after " + std::to_string(y_) + " of its " +
                     std::to_string(shape_.height) + " rows";
            return false;
        }
        if (mode_ == Mode::indexed) {
            if (paletteSmaller()) return writeHeld(true, error);
            if (!leaveIndices(error)) return false;
        }
        return mode_ == Mode::held ? writeHeld(false, error) : endStream(error);
    }

private:
    enum class Mode { indexed, held, streamed };

    bool take(SourceRow row, std::string* error) {
        if (y_ >= shape_.height) {
            *error = "more rows than the image's " + std::to_string(shape_.height);
            return false;
        }
        if (mode_ == Mode::indexed) {
            if (indexRow(row, indexRow_.data())) {
                const int bits = PngIndexRows::bitsFor(palette_.size());
                if (bits > index_.bits() && !index_.widen(bits, y_)) {
                    *error = "not enough memory";
                    return false;
                }
                index_.put(y_++, indexRow_.data());
                return true;
            }
            if (!leaveIndices(error)) return false;
        }
        uint8_t* into = mode_ == Mode::held ? rowSlot(y_) + 1 : row_.data();
        if (row.step == 4)
            packRow(row.bytes, shape_.width, shape_.channels, into);
        else
            std::memcpy(into, row.bytes, rowBytes_);
        ++y_;
        return mode_ == Mode::held || streamRow(error);
    }

    uint8_t* rowSlot(uint32_t y) { return rows_.get() + size_t(y) * (rowBytes_ + 1); }

    // False at the first pixel whose colour the palette has no room for.
    bool indexRow(SourceRow row, uint8_t* index) {
        const uint8_t* p = row.bytes;
        if (row.step == 4) {
            // Opaque images count their colours as opaque whatever the
            // fourth byte holds.
            const uint32_t opaque = shape_.channels == 4 ? 0 : 0xFF000000u;
            for (uint32_t x = 0; x < shape_.width; ++x, p += 4)
                if (!palette_.indexOf(le32(p) | opaque, index + x)) return false;
            return true;
        }
        for (uint32_t x = 0; x < shape_.width; ++x, p += 3) {
            const uint32_t colour = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | 0xFF000000u;
            if (!palette_.indexOf(colour, index + x)) return false;
        }
        return true;
    }

    // The packed row that the indices of row y stand for.
    void expandRow(uint32_t y, uint8_t* out) {
        index_.get(y, indexRow_.data());
        const uint8_t* index = indexRow_.data();
        const int step = shape_.channels;
        for (uint32_t x = 0; x < shape_.width; ++x, out += step) {
            const uint32_t c = palette_.colour(index[x]);
            out[0] = static_cast<uint8_t>(c);
            out[1] = static_cast<uint8_t>(c >> 8);
            out[2] = static_cast<uint8_t>(c >> 16);
            if (step == 4) out[3] = static_cast<uint8_t>(c >> 24);
        }
    }

    // From indices to packed rows: held where they fit, else streamed.
    bool leaveIndices(std::string* error) {
        const uint64_t rows = uint64_t(rowBytes_ + 1) * shape_.height;
        if (rows <= kHeldBytes) {
            try {
                rows_.reset(new uint8_t[size_t(rows)]);
            } catch (const std::bad_alloc&) {
                *error = "not enough memory";
                return false;
            }
            for (uint32_t y = 0; y < y_; ++y) expandRow(y, rowSlot(y) + 1);
            mode_ = Mode::held;
        } else {
            if (!startStream(error)) return false;
            for (uint32_t y = 0; y < y_; ++y) {
                expandRow(y, row_.data());
                if (!streamRow(error)) return false;
            }
        }
        index_ = PngIndexRows(0, 0);
        return true;
    }

    // A palette pays for itself once its chunks cost less than the bytes
    // a pixel it saves.
    bool paletteSmaller() const {
        const uint64_t saved = uint64_t(shape_.width) * shape_.height * (shape_.channels - 1);
        return saved > 4 * palette_.size() + 24;
    }

    // Entries with alpha first, so that the transparency chunk ends at the
    // last of them; the indices are renumbered to match.
    bool writePaletteChunks(std::string* error) {
        uint8_t order[256] = {};
        uint8_t rgb[256 * 3] = {};
        uint8_t alpha[256] = {};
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
                uint8_t* p = indexRow_.data();
                index_.get(y, p);
                for (uint32_t x = 0; x < shape_.width; ++x) p[x] = order[p[x]];
                index_.put(y, p);
            }
        if (writePngChunk(sink_.get(), "PLTE", rgb, palette_.size() * 3) &&
            (translucent == 0 || writePngChunk(sink_.get(), "tRNS", alpha, translucent)))
            return true;
        return fail(error);
    }

    // Whether the sample rows compress smaller unfiltered than filtered.
    bool plainIsSmaller(uint8_t* rows, size_t bytes, const uint8_t* zeros) {
        const size_t stride = bytes + 1;
        std::vector<uint8_t> plain;
        std::vector<uint8_t> filtered;
        try {
            for (uint32_t y = 0; y < shape_.height; ++y) {
                const bool sampled = shape_.height >= kSampleEvery ? y % kSampleEvery < kSampleRows
                                                                  : y < std::max(1u, shape_.height / 32);
                if (!sampled) continue;
                const uint8_t* row = rows + size_t(y) * stride + 1;
                plain.push_back(0);
                plain.insert(plain.end(), row, row + bytes);
                filtered.resize(filtered.size() + stride);
                filterPngRow(row, y == 0 ? zeros : row - stride, bytes, shape_.channels, true,
                             filtered.data() + filtered.size() - stride);
            }
        } catch (const std::bad_alloc&) {
            return false;  // the filters, then
        }
        std::unique_ptr<uint8_t[]> out;
        size_t plainSize = 0;
        size_t filteredSize = 0;
        return compressWhole(kSampleLevel, plain.data(), plain.size(), &out, &plainSize) &&
               compressWhole(kSampleLevel, filtered.data(), filtered.size(), &out, &filteredSize) &&
               plainSize < kPlainWins * filteredSize;
    }

    bool writeHeld(bool asPalette, std::string* error) {
        uint8_t* rows = asPalette ? index_.data() : rows_.get();
        const size_t bytes = asPalette ? index_.stride() - 1 : rowBytes_;
        const int step = asPalette ? 1 : shape_.channels;
        const size_t stride = bytes + 1;
        if (!writePngStart(sink_.get(), shape_.width, shape_.height,
                           asPalette ? PngColour::palette : colourTypeFor(shape_.channels),
                           asPalette ? index_.bits() : 8) ||
            !writePngMetadata(sink_.get(), metadata_))
            return fail(error);
        if (asPalette && !writePaletteChunks(error)) return false;
        std::vector<uint8_t> filtered;
        std::vector<uint8_t> zeros;
        try {
            filtered.resize(stride);
            zeros.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        const bool tried = stride * shape_.height >= kTriedBytes;
        const bool choose = level_ > 0 && !asPalette && !(tried && plainIsSmaller(rows, bytes, zeros.data()));
        // Filtered in place from the bottom up, so that the row above each
        // is still as it came.
        for (uint32_t y = shape_.height; y-- > 0;) {
            uint8_t* slot = rows + size_t(y) * stride;
            const uint8_t* above = y == 0 ? zeros.data() : slot - stride + 1;
            filterPngRow(slot + 1, above, bytes, step, choose, filtered.data());
            std::memcpy(slot, filtered.data(), stride);
        }
        std::unique_ptr<uint8_t[]> packed;
        size_t size = 0;
        const size_t all = stride * shape_.height;
        const bool zlibFiltered = level_ == 9 && choose && nearlyRandom(rows, stride, shape_.height);
        if (!(zlibFiltered ? compressFiltered(rows, all, &packed, &size)
                           : compressWhole(kDeflateLevel[level_], rows, all, &packed, &size))) {
            *error = "not enough memory";
            return false;
        }
        if (!writePngChunk(sink_.get(), "IDAT", packed.get(), size) || !writePngEnd(sink_.get()))
            return fail(error);
        return true;
    }

    bool startStream(std::string* error) {
        try {
            above_.assign(rowBytes_, 0);
            row_.resize(rowBytes_);
            filtered_.resize(rowBytes_ + 1);
            out_.resize(kStreamChunk);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        if (deflateInit(&stream_, level_) != Z_OK) {
            *error = "not enough memory";
            return false;
        }
        mode_ = Mode::streamed;
        stream_.next_out = out_.data();
        stream_.avail_out = static_cast<uInt>(out_.size());
        if (!writePngStart(sink_.get(), shape_.width, shape_.height, colourTypeFor(shape_.channels)) ||
            !writePngMetadata(sink_.get(), metadata_))
            return fail(error);
        return true;
    }

    // The row in row_, filtered against the one before and fed to zlib.
    bool streamRow(std::string* error) {
        filterPngRow(row_.data(), above_.data(), rowBytes_, shape_.channels, level_ > 0, filtered_.data());
        std::swap(above_, row_);
        return deflateSome(filtered_.data(), filtered_.size(), Z_NO_FLUSH, error);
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
    ImageMetadata metadata_;
    size_t rowBytes_;
    Mode mode_ = Mode::held;
    uint32_t y_ = 0;  // rows taken
    // An image held as palette indices, with its palette and a row of
    // indices unpacked.
    PngIndexRows index_;
    PngPalette palette_;
    std::vector<uint8_t> indexRow_;
    // An image held as its packed rows, likewise.
    std::unique_ptr<uint8_t[]> rows_;
    // A streamed image: the row before, this row, its filtered bytes and
    // zlib's output.
    z_stream stream_{};
    std::vector<uint8_t> above_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> filtered_;
    std::vector<uint8_t> out_;
};

}  // namespace

uint64_t pngWriterHolds(uint64_t width, uint64_t height, int channels) {
    // The compressed bytes are counted as many as what they are made from,
    // which noise comes close to. Indices are kept when the image leaves
    // them for rows. A streamed image's few rows and zlib's state are what
    // every writer is allowed besides.
    const uint64_t rows = (width * uint64_t(channels) + 1) * height;
    const uint64_t indices = (width + 1) * height;
    const uint64_t heldRows = rows <= kHeldBytes ? 2 * rows : 0;
    if (channels < 3 || indices > kHeldBytes) return heldRows;
    return indices + std::max(indices, heldRows);
}

std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                           const WriteOptions& options, std::string* error) {
    auto writer = std::make_unique<PngWriter>(std::move(sink), shape, options.pngLevel, options.metadata);
    if (!writer->open(error)) return nullptr;
    return writer;
}
