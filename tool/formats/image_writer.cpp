/*
 * Opens image writers on a descriptor or a memory buffer, and packs RGBA rows into fewer channels.
 * Both openImageWriter overloads go through openOn, which refuses what cannot be written and then
 * calls the opener in the format's table row. A writer on a descriptor is wrapped in
 * FlushedWriter, which passes rows through and flushes the sink in finish, so a file is complete
 * only after finish has returned true.
 */
#include "tool/formats/image_writer.h"

#include <cstring>
#include <string>

#include "tool/formats/byte_sink.h"
#include "tool/formats/format_writers.h"

namespace {

std::unique_ptr<ImageWriter> openOn(std::unique_ptr<ByteSink> sink, ImageFormat format,
                                    const ImageShape& shape, const WriteOptions& options,
                                    std::string* error) {
    // Must come before the table's opener is used, since that is null for a format the build does
    // not write.
    if (!formatIsWritable(format)) {
        *error = std::string(formatTitle(format)) + " files are not written by this build";
        return nullptr;
    }
    if (shape.width == 0 || shape.height == 0) {
        *error = "an image of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                 " pixels cannot be written as " + formatTitle(format);
        return nullptr;
    }
    return formatRow(format).openWriter(std::move(sink), format, shape, options, error);
}

// A file is complete once the bytes its sink holds are out.
class FlushedWriter final : public ImageWriter {
public:
    // sink must be the one that inner owns: the raw pointer is good only as long as inner_ lives.
    FlushedWriter(std::unique_ptr<ImageWriter> inner, ByteSink* sink)
        : inner_(std::move(inner)), sink_(sink) {}

    bool writeRow(const uint8_t* rgba, std::string* error) override {
        return inner_->writeRow(rgba, error);
    }

    // The queries and the row calls have to be forwarded together. needs() and put() in the base
    // class work through them, and a query left at its default of false would hide what inner_ can
    // take.
    bool takesRgbRows() const override { return inner_->takesRgbRows(); }

    bool writeRgbRow(const uint8_t* rgb, std::string* error) override {
        return inner_->writeRgbRow(rgb, error);
    }

    bool placesRows() const override { return inner_->placesRows(); }
    bool takesBottomFirst() const override { return inner_->takesBottomFirst(); }

    bool writeRowAt(uint32_t y, const uint8_t* rgba, std::string* error) override {
        return inner_->writeRowAt(y, rgba, error);
    }

    bool writeRgbRowAt(uint32_t y, const uint8_t* rgb, std::string* error) override {
        return inner_->writeRgbRowAt(y, rgb, error);
    }

    bool finish(std::string* error) override {
        // The inner writer goes first because it may still add bytes to the sink. If it fails, its
        // own error stands and nothing is flushed here.
        if (!inner_->finish(error)) return false;
        if (sink_->flush()) return true;
        *error = "cannot be written: " + sink_->why();
        return false;
    }

private:
    std::unique_ptr<ImageWriter> inner_;
    ByteSink* sink_;  // owned by inner_
};

}  // namespace

uint64_t writerHolds(ImageFormat format, uint64_t width, uint64_t height, int channels) {
#if defined(TGA_HAVE_PNG) && !defined(TGA_USE_WIC)
    // Asked only where PNG is written through the PNG library; with the Windows codecs it gets 0
    // like the other formats.
    if (format == ImageFormat::png) return pngWriterHolds(width, height, channels);
#endif
    (void)format;
    (void)width;
    (void)height;
    (void)channels;
    return 0;
}

std::unique_ptr<ImageWriter> openImageWriter(int fd, ImageFormat format, const ImageShape& shape,
                                             const WriteOptions& options, std::string* error) {
    auto sink = std::make_unique<ByteSink>(fd);
    // Taken before the move, which leaves sink null; the object itself stays at the same address.
    ByteSink* held = sink.get();
    auto inner = openOn(std::move(sink), format, shape, options, error);
    // Without a writer nothing keeps the sink alive, so held must not be used past this point.
    if (inner == nullptr) return nullptr;
    return std::make_unique<FlushedWriter>(std::move(inner), held);
}

std::unique_ptr<ImageWriter> openImageWriter(std::vector<uint8_t>* out, ImageFormat format,
                                             const ImageShape& shape, const WriteOptions& options,
                                             std::string* error) {
    return openOn(std::make_unique<ByteSink>(out), format, shape, options, error);
}

// rgba holds width * 4 bytes and out needs width * channels. The two must not overlap, as the
// copies use memcpy.
void packRow(const uint8_t* rgba, uint32_t width, int channels, uint8_t* out) {
    // One loop a layout, so that each is free of branches.
    switch (channels) {
        case 1:
            // Grey is taken from red alone, so the caller must be sure that the three colours are
            // equal.
            for (uint32_t x = 0; x < width; ++x) out[x] = rgba[4 * x];
            break;
        case 2:
            for (uint32_t x = 0; x < width; ++x) {
                out[2 * x] = rgba[4 * x];
                out[2 * x + 1] = rgba[4 * x + 3];
            }
            break;
        // For width 3 the loop writes bytes 0 to 3 and 3 to 6, and the last copy 6 to 8, nine in
        // all. Testing x + 1 < width rather than x < width - 1 keeps a width of 0 from wrapping
        // round.
        case 3:
            // A word a pixel, its fourth byte overwritten by the next pixel;
            // the last pixel, with no room after it, byte by byte.
            for (uint32_t x = 0; x + 1 < width; ++x) std::memcpy(out + 3 * x, rgba + 4 * x, 4);
            if (width > 0) std::memcpy(out + 3 * (width - 1), rgba + 4 * (width - 1), 3);
            break;
        // Any other channel count is copied as four. The cast keeps the product from wrapping in
        // 32 bits once width reaches 2^30.
        default: std::memcpy(out, rgba, size_t(width) * 4); break;
    }
}
