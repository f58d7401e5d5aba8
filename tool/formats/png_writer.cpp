// PNG through libspng: 8 bits a sample in the colour type the image needs,
// the filter of every row chosen by libspng's heuristic over all five, and
// zlib at the level asked for.

#include <spng.h>

#include <new>
#include <vector>

#include "tool/formats/format_writers.h"

namespace {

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

class PngWriter final : public ImageWriter {
public:
    PngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape)
        : sink_(std::move(sink)), shape_(shape) {}
    ~PngWriter() override { spng_ctx_free(ctx_); }

    bool open(const WriteOptions& options, std::string* error) {
        try {
            packed_.resize(size_t(shape_.width) * size_t(shape_.channels));
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        ctx_ = spng_ctx_new(SPNG_CTX_ENCODER);
        if (ctx_ == nullptr) {
            *error = "not enough memory";
            return false;
        }
        struct spng_ihdr ihdr {};
        ihdr.width = shape_.width;
        ihdr.height = shape_.height;
        ihdr.bit_depth = 8;
        ihdr.color_type = colorTypeFor(shape_.channels);
        int code = spng_set_png_stream(ctx_, writeSink, sink_.get());
        if (code == 0) code = spng_set_ihdr(ctx_, &ihdr);
        if (code == 0) code = spng_set_option(ctx_, SPNG_IMG_COMPRESSION_LEVEL, options.pngLevel);
        // Without compression, filtering only costs time.
        if (code == 0)
            code = spng_set_option(ctx_, SPNG_FILTER_CHOICE,
                                   options.pngLevel == 0 ? SPNG_FILTER_CHOICE_NONE
                                                         : SPNG_FILTER_CHOICE_ALL);
        if (code == 0)
            code = spng_encode_image(ctx_, nullptr, 0, SPNG_FMT_PNG,
                                     SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        return check(code, error);
    }

    bool writeRow(const uint8_t* rgba, std::string* error) override {
        packRow(rgba, shape_.width, shape_.channels, packed_.data());
        const int code = spng_encode_row(ctx_, packed_.data(), packed_.size());
        // SPNG_EOI comes with the last row, after which the file is complete.
        return check(code == SPNG_EOI ? 0 : code, error);
    }

    bool finish(std::string* error) override { return check(sink_->failed() ? SPNG_IO_ERROR : 0, error); }

private:
    bool check(int code, std::string* error) {
        if (code == 0) return true;
        *error = sink_->failed() ? "cannot be written: " + sink_->why()
                                 : std::string("libspng cannot write it: ") + spng_strerror(code);
        return false;
    }

    std::unique_ptr<ByteSink> sink_;
    ImageShape shape_;
    spng_ctx* ctx_ = nullptr;
    std::vector<uint8_t> packed_;
};

}  // namespace

std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                           const WriteOptions& options, std::string* error) {
    auto writer = std::make_unique<PngWriter>(std::move(sink), shape);
    if (!writer->open(options, error)) return nullptr;
    return writer;
}
