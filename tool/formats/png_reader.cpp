// PNG through libspng, which expands every colour type, depth, palette and
// transparency chunk to 8-bit RGBA.

#include <spng.h>

#include <algorithm>
#include <new>
#include <vector>

#include "tool/formats/checked_size.h"
#include "tool/formats/format_readers.h"

namespace {

// Beyond these a PNG's chunks are taken as an attack on memory, not an image.
constexpr size_t kLargestChunk = size_t(64) << 20;
constexpr size_t kChunkCache = size_t(64) << 20;
constexpr uint32_t kLargestSide = 1u << 24;
constexpr uint64_t kDeflateMostExpansion = 1032;

int readSource(spng_ctx*, void* user, void* out, size_t length) {
    auto* source = static_cast<ByteSource*>(user);
    if (source->read(out, length) == length) return 0;
    return source->failed() ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

std::string reason(int code) {
    return std::string("not a PNG file libspng reads: ") + spng_strerror(code);
}

class PngReader final : public ImageReader {
public:
    explicit PngReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    ~PngReader() override { spng_ctx_free(ctx_); }

    bool open(std::string* error) {
        ctx_ = spng_ctx_new(0);
        if (ctx_ == nullptr) {
            *error = "not enough memory";
            return false;
        }
        int code = spng_set_image_limits(ctx_, kLargestSide, kLargestSide);
        if (code == 0) code = spng_set_chunk_limits(ctx_, kLargestChunk, kChunkCache);
        // A damaged checksum is damage, in critical and ancillary chunks alike.
        if (code == 0) code = spng_set_crc_action(ctx_, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
        if (code == 0) code = spng_set_png_stream(ctx_, readSource, source_.get());
        struct spng_ihdr ihdr {};
        if (code == 0) code = spng_get_ihdr(ctx_, &ihdr);
        if (code != 0) {
            *error = reason(code);
            return false;
        }
        if (!imageSizeAcceptable(ihdr.width, ihdr.height, error)) return false;
        struct spng_trns trns {};
        const bool transparent = spng_get_trns(ctx_, &trns) == 0;
        shape_.width = ihdr.width;
        shape_.height = ihdr.height;
        switch (ihdr.color_type) {
            case SPNG_COLOR_TYPE_GRAYSCALE: shape_.channels = transparent ? 2 : 1; break;
            case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: shape_.channels = 2; break;
            case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: shape_.channels = 4; break;
            default: shape_.channels = transparent ? 4 : 3; break;
        }
        if (!bytesCanHold(ihdr, error)) return false;
        sampleBits_ = ihdr.bit_depth;
        readMetadata();
        interlaced_ = ihdr.interlace_method != SPNG_INTERLACE_NONE;
        rowBytes_ = size_t(ihdr.width) * 4;
        // Passes fill rows out of order: an interlaced image is decoded
        // whole, at the first row asked for; so is any decoding begun, so
        // that the caller judges the size before the library's row buffers
        // are had.
        return !interlaced_ || wholePictureBytes(ihdr.width, ihdr.height, 4, &wholeBytes_, error);
    }

    const ImageShape& shape() const override { return shape_; }
    const ImageMetadata& metadata() const override { return metadata_; }
    int sampleBits() const override { return sampleBits_; }
    uint64_t heldBytes() const override { return wholeBytes_; }

    bool readRow(uint8_t* rgba, std::string* error) override {
        if (interlaced_) {
            if (row_ >= shape_.height) {
                *error = "no rows left";
                return false;
            }
            if (whole_.empty() && !decodeWhole(error)) return false;
            std::copy_n(whole_.data() + row_ * rowBytes_, rowBytes_, rgba);
            ++row_;
            return true;
        }
        if (row_ == 0) {
            const int code = spng_decode_image(ctx_, nullptr, 0, SPNG_FMT_RGBA8,
                                               SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
            if (code != 0) {
                *error = reason(code);
                return false;
            }
        }
        const int code = spng_decode_row(ctx_, rgba, rowBytes_);
        // SPNG_EOI comes with the last row, which is then complete.
        if (code != 0 && code != SPNG_EOI) {
            *error = reason(code);
            return false;
        }
        ++row_;
        return true;
    }

private:
    // The chunks before the pixels: the text whose keywords the tool
    // carries, gamma and the pixels' proportions. A chunk libspng turns
    // away is left out, not a failure.
    void readMetadata() {
        uint32_t count = 0;
        if (spng_get_text(ctx_, nullptr, &count) == 0 && count > 0) {
            std::vector<spng_text> texts(count);
            if (spng_get_text(ctx_, texts.data(), &count) == 0) {
                for (const spng_text& t : texts) {
                    const std::string keyword = t.keyword;
                    std::string* into = keyword == "Author"        ? &metadata_.author
                                        : keyword == "Comment"     ? &metadata_.comment
                                        : keyword == "Description" ? &metadata_.description
                                                                   : nullptr;
                    if (into != nullptr && into->empty() && t.text != nullptr)
                        into->assign(t.text, t.length);
                }
            }
        }
        uint32_t gamma = 0;
        if (spng_get_gama_int(ctx_, &gamma) == 0) metadata_.gamma = gamma;
        struct spng_phys phys {};
        if (spng_get_phys(ctx_, &phys) == 0 && phys.ppu_x > 0 && phys.ppu_y > 0) {
            metadata_.pixelsPerUnitX = phys.ppu_x;
            metadata_.pixelsPerUnitY = phys.ppu_y;
            metadata_.unitMetre = phys.unit_specifier == 1;
        }
    }

    // Deflate makes at most 1032 bytes of a byte (a match of 258 bytes in
    // two bits), so the file's size bounds the pixels it can hold: a header
    // that declares more is refused before anything is allocated for it.
    bool bytesCanHold(const spng_ihdr& ihdr, std::string* error) const {
        static const uint32_t samples[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
        const uint32_t bitsPerPixel = samples[ihdr.color_type % 7] * ihdr.bit_depth;
        uint64_t pixelBits = 0, mostBytes = 0;
        const bool known =
            checkedProduct<uint64_t>({ihdr.width, ihdr.height, bitsPerPixel}, &pixelBits) &&
            checkedProduct<uint64_t>({source_->size() + 1, kDeflateMostExpansion}, &mostBytes);
        if (!known || pixelBits / 8 > mostBytes) {
            *error = "not a PNG file this tool reads: its " + std::to_string(source_->size()) +
                     " bytes cannot hold the " + std::to_string(ihdr.width) + " x " +
                     std::to_string(ihdr.height) + " pixels its header declares";
            return false;
        }
        return true;
    }

    bool decodeWhole(std::string* error) {
        try {
            whole_.resize(wholeBytes_);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the image";
            return false;
        }
        const int code = spng_decode_image(ctx_, whole_.data(), whole_.size(), SPNG_FMT_RGBA8,
                                           SPNG_DECODE_TRNS);
        if (code != 0) {
            whole_.clear();  // no rows are taken from an image decoded in part
            *error = reason(code);
            return false;
        }
        return true;
    }

    std::unique_ptr<ByteSource> source_;
    ImageMetadata metadata_;
    int sampleBits_ = 8;
    spng_ctx* ctx_ = nullptr;
    ImageShape shape_;
    bool interlaced_ = false;
    size_t rowBytes_ = 0;
    size_t row_ = 0;
    size_t wholeBytes_ = 0;
    std::vector<uint8_t> whole_;
};

}  // namespace

std::unique_ptr<ImageReader> openPngReader(std::unique_ptr<ByteSource> source, std::string* error) {
    auto reader = std::make_unique<PngReader>(std::move(source));
    if (!reader->open(error)) return nullptr;
    return reader;
}
