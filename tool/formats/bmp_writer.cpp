// BMP, written here: 24-bit rows for opaque images, 32-bit with an alpha
// mask (a version 4 header) for the others. BMP stores the bottom row
// first: into a file the writer can seek in, each row goes straight to its
// place; otherwise (a pipe) the rows are taken bottom first and each is
// sent as it comes, the caller keeping the picture where it waits.

#include <new>
#include <vector>

#include "tool/formats/format_writers.h"
#include "tool/formats/little_endian.h"

namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kV4Header = 108;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dpi
constexpr uint64_t kLargestFile = 0xffffffffu;

class BmpWriter final : public ImageWriter {
public:
    BmpWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape)
        : sink_(std::move(sink)), shape_(shape), alpha_(shape.channels == 2 || shape.channels == 4) {}

    bool open(std::string* error) {
        const uint32_t bytesPerPixel = alpha_ ? 4 : 3;
        stride_ = (uint64_t(shape_.width) * bytesPerPixel + 3) / 4 * 4;
        header_ = kFileHeader + (alpha_ ? kV4Header : kInfoHeader);
        const uint64_t total = header_ + stride_ * shape_.height;
        if (shape_.width > 0x7fffffffu || shape_.height > 0x7fffffffu || total > kLargestFile) {
            *error = "an image of " + std::to_string(shape_.width) + " x " +
                     std::to_string(shape_.height) + " pixels is more than a BMP file holds";
            return false;
        }
        placed_ = sink_->placesBytes();
        try {
            row_.assign(size_t(stride_), 0);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for a row";
            return false;
        }
        return writeHeader(error);
    }

    // Placed: the next row from the top. Sent: the next from the bottom.
    bool writeRow(const uint8_t* rgba, std::string* error) override {
        if (placed_) return writeRowAt(next_++, rgba, error);
        if (next_ >= shape_.height) {
            *error = "more rows than the image has";
            return false;
        }
        ++next_;
        pack(rgba);
        if (sink_->write(row_.data(), row_.size())) return true;
        *error = "cannot be written: " + sink_->why();
        return false;
    }

    bool placesRows() const override { return placed_; }
    bool takesBottomFirst() const override { return !placed_; }

    bool writeRowAt(uint32_t y, const uint8_t* rgba, std::string* error) override {
        if (y >= shape_.height) {
            *error = "more rows than the image has";
            return false;
        }
        pack(rgba);
        const uint64_t place = (shape_.height - 1 - y) * stride_;
        if (sink_->writeAt(header_ + place, row_.data(), row_.size())) return true;
        *error = "cannot be written: " + sink_->why();
        return false;
    }

    bool finish(std::string* error) override {
        if (placed_ || next_ == shape_.height) return true;
        *error = "the image ended after " + std::to_string(next_) + " of its " +
                 std::to_string(shape_.height) + " rows";
        return false;
    }

private:
    // One RGBA row as the file holds it, into row_ (its padding stays 0).
    void pack(const uint8_t* rgba) {
        uint8_t* out = row_.data();
        for (uint32_t x = 0; x < shape_.width; ++x, rgba += 4) {
            *out++ = rgba[2];
            *out++ = rgba[1];
            *out++ = rgba[0];
            if (alpha_) *out++ = rgba[3];
        }
    }

    bool writeHeader(std::string* error) {
        const uint64_t pixelBytes = stride_ * shape_.height;
        uint8_t head[kFileHeader + kV4Header] = {};
        const uint32_t infoSize = header_ - kFileHeader;
        head[0] = 'B';
        head[1] = 'M';
        putLe32(head + 2, uint32_t(header_ + pixelBytes));
        putLe32(head + 10, header_);
        uint8_t* info = head + kFileHeader;
        putLe32(info, infoSize);
        putLe32(info + 4, shape_.width);
        putLe32(info + 8, shape_.height);
        putLe16(info + 12, 1);
        putLe16(info + 14, alpha_ ? 32 : 24);
        putLe32(info + 16, alpha_ ? kBitFields : 0);
        putLe32(info + 20, uint32_t(pixelBytes));
        putLe32(info + 24, kPixelsPerMetre);
        putLe32(info + 28, kPixelsPerMetre);
        if (alpha_) {
            putLe32(info + 40, 0x00ff0000);
            putLe32(info + 44, 0x0000ff00);
            putLe32(info + 48, 0x000000ff);
            putLe32(info + 52, 0xff000000);
            putLe32(info + 56, 0x73524742);  // 'sRGB'
        }
        if (sink_->write(head, header_)) return true;
        *error = "cannot be written: " + sink_->why();
        return false;
    }

    std::unique_ptr<ByteSink> sink_;
    ImageShape shape_;
    bool alpha_;
    uint64_t stride_ = 0;
    uint32_t header_ = 0;
    bool placed_ = false;
    uint32_t next_ = 0;            // the rows writeRow has taken
    std::vector<uint8_t> row_;     // one row as the file holds it, padding 0
};

}  // namespace

std::unique_ptr<ImageWriter> openBmpWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                           std::string* error) {
    auto writer = std::make_unique<BmpWriter>(std::move(sink), shape);
    if (!writer->open(error)) return nullptr;
    return writer;
}
