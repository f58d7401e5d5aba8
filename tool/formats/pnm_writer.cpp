// Netpbm's binary maps, written here: PAM with the channels the image
// carries, PPM for colour (alpha left out), PGM for grey (a colour image
// given its luma).

#include <new>
#include <vector>

#include "tool/formats/format_writers.h"

namespace {

// Turns RGBA rows into the bytes of a binary map. The constructor settles the format and the
// samples a pixel, open writes the header and sizes the row buffer, and rows then go out in
// sequence through put or to a computed offset through putAt. open has to come first, because both
// the row length and the header length that putAt relies on are set there.
class PnmWriter final : public ImageWriter {
public:
    PnmWriter(std::unique_ptr<ByteSink> sink, ImageFormat format, const ImageShape& shape)
        : sink_(std::move(sink)), shape_(shape) {
        // The general format is settled here, so later tests meet only PAM, PGM or PPM. Two
        // channels, grey with alpha, become PGM and lose the alpha.
        if (format == ImageFormat::pnm) format = shape.channels <= 2 ? ImageFormat::pgm : ImageFormat::ppm;
        format_ = format;
        channels_ = format == ImageFormat::pam ? shape.channels : format == ImageFormat::pgm ? 1 : 3;
    }

    bool open(std::string* error) {
        std::string head;
        const std::string size = std::to_string(shape_.width) + " " + std::to_string(shape_.height);
        if (format_ == ImageFormat::pam) {
            // Indexed by the number of channels, 1 to 4; the empty entry only fills place 0.
            static const char* const tupleTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB",
                                                     "RGB_ALPHA"};
            head = "P7\nWIDTH " + std::to_string(shape_.width) + "\nHEIGHT " +
                   std::to_string(shape_.height) + "\nDEPTH " + std::to_string(channels_) +
                   "\nMAXVAL 255\nTUPLTYPE " + tupleTypes[channels_] + "\nENDHDR\n";
        } else {
            head = (format_ == ImageFormat::pgm ? "P5\n" : "P6\n") + size + "\n255\n";
        }
        try {
            packed_.resize(size_t(shape_.width) * size_t(channels_));
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        // Row 0 starts right after the header, so its length is the base of the offsets in putAt.
        header_ = head.size();
        return put(head.data(), head.size(), error);
    }

    bool writeRow(const uint8_t* rgba, std::string* error) override {
        return put(pack(rgba), packed_.size(), error);
    }

    // PPM alone stores red, green and blue as handed over, so such rows skip pack. It also makes
    // packed_.size() equal width * 3, the length putAt writes for writeRgbRowAt.
    bool takesRgbRows() const override { return format_ == ImageFormat::ppm; }

    bool writeRgbRow(const uint8_t* rgb, std::string* error) override {
        return put(rgb, size_t(shape_.width) * 3, error);
    }

    bool placesRows() const override { return sink_->placesBytes(); }

    bool writeRowAt(uint32_t y, const uint8_t* rgba, std::string* error) override {
        return putAt(y, pack(rgba), error);
    }

    bool writeRgbRowAt(uint32_t y, const uint8_t* rgb, std::string* error) override {
        return putAt(y, rgb, error);
    }

    // The format has no trailer, so no bytes are added here.
    bool finish(std::string* error) override { return put(nullptr, 0, error); }

private:
    // The result points into packed_ and holds only until the next call, which overwrites it.
    const uint8_t* pack(const uint8_t* rgba) {
        // Luma is needed only where colour goes into a grey file; otherwise packRow gets the
        // number of channels to keep.
        if (format_ == ImageFormat::pgm && shape_.channels > 2) {
            for (uint32_t x = 0; x < shape_.width; ++x) packed_[x] = lumaOf(rgba + 4 * x);
        } else {
            packRow(rgba, shape_.width, channels_, packed_.data());
        }
        return packed_.data();
    }

    bool putAt(uint32_t y, const uint8_t* row, std::string* error) {
        if (y >= shape_.height) {
            *error = "row " + std::to_string(y) + " is not in the image";
            return false;
        }
        // A 4 by 2 PGM has the header "P5", "4 2", "255" with three newlines, 11 bytes, so row 1
        // goes to 11 + 1 * 4 = 15. The cast makes the product 64 bits wide.
        const uint64_t offset = header_ + uint64_t(y) * packed_.size();
        if (sink_->writeAt(offset, row, packed_.size())) return true;
        *error = "cannot be written: " + sink_->why();
        return false;
    }

    bool put(const void* data, size_t n, std::string* error) {
        if (sink_->write(data, n)) return true;
        *error = "cannot be written: " + sink_->why();
        return false;
    }

    std::unique_ptr<ByteSink> sink_;
    ImageShape shape_;
    ImageFormat format_;
    int channels_ = 3;
    std::vector<uint8_t> packed_;  // a row as the file holds it
    uint64_t header_ = 0;
};

}  // namespace

std::unique_ptr<ImageWriter> openPnmWriter(std::unique_ptr<ByteSink> sink, ImageFormat format,
                                           const ImageShape& shape, std::string* error) {
    auto writer = std::make_unique<PnmWriter>(std::move(sink), format, shape);
    if (!writer->open(error)) return nullptr;
    return writer;
}
