// BMP, read here: uncompressed rows of 1, 4, 8, 16, 24 or 32 bits, with
// bit-field masks; every header field is held against the file's size
// before a row is read.

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "tool/formats/checked_size.h"
#include "tool/formats/format_readers.h"
#include "tool/formats/little_endian.h"

namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;
// Also sizes the buffer in open(), so a longer header must be refused before it is read.
constexpr uint32_t kLargestHeader = 124;
// Values of the header's compression field; readFields() turns down the others.
constexpr uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

// One channel of a bit-field pixel: where it sits and how to widen it.
struct Field {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t top = 0;  // the field's largest value

    // A zero mask means the channel is absent. It returns early because its shift would be 32,
    // which is undefined for a 32-bit value. A mask of 0x03e0 gives shift 5 and top 31.
    explicit Field(uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        top = m >> shift;
    }
    uint8_t of(uint32_t pixel, uint8_t absent) const {
        if (mask == 0) return absent;
        const uint32_t v = (pixel & mask) >> shift;
        // Scales to 0..255, rounding to nearest: with top 31, a value of 16 gives (4080 + 15) / 31
        // = 132, and 31 gives 255. The product is 64-bit because a mask may span all 32 bits.
        return static_cast<uint8_t>((uint64_t(v) * 255 + top / 2) / top);
    }
};

std::string bad(const std::string& why) {
    return "not a BMP file this tool reads: " + why;
}

// Decodes one BMP, a row per call. open() has to succeed first: it checks the header, loads the
// palette or channel masks and sizes the row buffer. readRow() then relies on those checks and
// gives rows from the top down as RGBA, whatever order and depth the file uses.
class BmpReader final : public ImageReader {
public:
    explicit BmpReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

    bool open(std::string* error) {
        uint8_t head[kFileHeader + kLargestHeader] = {};
        const uint64_t fileSize = source_->size();
        // Reads 18 bytes: the file header and the four that give the size of the header after it,
        // which decides how much more to read.
        if (source_->read(head, kFileHeader + 4) != kFileHeader + 4 || head[0] != 'B' ||
            head[1] != 'M') {
            *error = bad("the file is too short for a BMP header");
            return false;
        }
        const uint32_t pixelOffset = le32(head + 10);
        const uint32_t headerSize = le32(head + 14);
        if (headerSize != kCoreHeader && (headerSize < kInfoHeader || headerSize > kLargestHeader)) {
            *error = bad("a header of " + std::to_string(headerSize) + " bytes is of no known kind");
            return false;
        }
        if (fileSize < kFileHeader + headerSize) {
            *error = bad(endsEarly(fileSize, kFileHeader + headerSize));
            return false;
        }
        // The read goes on where the first one stopped, four bytes into this header, hence the
        // offset and the shorter length.
        if (source_->read(head + kFileHeader + 4, headerSize - 4) != headerSize - 4) {
            *error = "cannot be read";
            return false;
        }
        const uint8_t* info = head + kFileHeader;
        // Signed and 64-bit, so that the lowest 32-bit height can be negated without overflow.
        int64_t width, height;
        uint32_t planes, compression = kRgb, colorsUsed = 0;
        // The short header has unsigned 16-bit sizes and no compression or colour count, so those
        // keep their defaults and its rows are always bottom-up.
        if (headerSize == kCoreHeader) {
            width = le16(info + 4);
            height = le16(info + 6);
            planes = le16(info + 8);
            bits_ = le16(info + 10);
        } else {
            width = int32_t(le32(info + 4));
            height = int32_t(le32(info + 8));
            planes = le16(info + 12);
            bits_ = le16(info + 14);
            compression = le32(info + 16);
            colorsUsed = le32(info + 32);
        }
        // A negative height marks rows stored from the top; the sign is dropped once noted.
        topDown_ = height < 0;
        if (height < 0) height = -height;
        if (planes != 1) {
            *error = bad(std::to_string(planes) + " planes (a BMP has 1)");
            return false;
        }
        if (bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32) {
            *error = bad(std::to_string(bits_) + " bits per pixel");
            return false;
        }
        if (width <= 0 || height == 0) {
            *error = bad("a size of " + std::to_string(width) + " x " + std::to_string(height));
            return false;
        }
        // Tracks the end of what precedes the pixels: the header, then any masks after it, then
        // the palette. readFields() must run before the palette is read, because it may move this
        // on.
        uint64_t tableEnd = kFileHeader + headerSize;
        if (!readFields(compression, headerSize, info, &tableEnd, error)) return false;
        if (bits_ <= 8) {
            const uint32_t most = 1u << bits_;
            // A count of zero stands for a full table, 16 colours at 4 bits.
            const uint32_t entries = colorsUsed == 0 ? most : colorsUsed;
            if (entries > most) {
                *error = bad(std::to_string(colorsUsed) + " colours for " +
                             std::to_string(bits_) + " bits per pixel");
                return false;
            }
            const uint32_t entrySize = headerSize == kCoreHeader ? 3 : 4;
            if (tableEnd + uint64_t(entries) * entrySize > fileSize) {
                *error = bad(endsEarly(fileSize, tableEnd + uint64_t(entries) * entrySize));
                return false;
            }
            std::vector<uint8_t> table(size_t(entries) * entrySize);
            if (!source_->readAt(tableEnd, table.data(), table.size())) {
                *error = "cannot be read";
                return false;
            }
            // The palette gets an entry for every index the bits can express, so readRow() needs
            // no range check. A 4-bit file with 10 colours reads indices 10 to 15 as opaque black.
            palette_.assign(size_t(most) * 4, 0);
            for (uint32_t i = 0; i < entries; ++i) {
                // Entries are stored blue, green, red; a fourth byte, where there is one, is
                // ignored.
                palette_[i * 4] = table[i * entrySize + 2];
                palette_[i * 4 + 1] = table[i * entrySize + 1];
                palette_[i * 4 + 2] = table[i * entrySize];
                palette_[i * 4 + 3] = 255;
            }
            for (uint32_t i = entries; i < most; ++i) palette_[i * 4 + 3] = 255;
            tableEnd += uint64_t(entries) * entrySize;
        }
        // A gap between the tables and the pixels is accepted; an overlap is not.
        if (pixelOffset < tableEnd) {
            *error = bad("its pixels start at byte " + std::to_string(pixelOffset) +
                         ", inside its header");
            return false;
        }
        if (!imageSizeAcceptable(uint64_t(width), uint64_t(height), error)) return false;
        // Rows are padded to four bytes; what they declare is held against
        // the file before a row is read.
        uint64_t needs = 0;
        // Ten pixels at 24 bits are 240 bits, so (240 + 31) / 32 * 4 gives 32 bytes: 30 of colour
        // and 2 of padding. The checked helpers catch a stride or total too large for its type
        // before it is compared with the file's size.
        const bool fits = checkedSum<size_t>({(uint64_t(width) * bits_ + 31) / 32 * 4}, &stride_) &&
                          checkedProduct<uint64_t>({stride_, uint64_t(height)}, &needs) &&
                          checkedSum<uint64_t>({needs, pixelOffset}, &needs);
        if (!fits || needs > fileSize) {
            *error = bad(fits ? endsEarly(fileSize, needs)
                              : "its rows declare more bytes than a file holds");
            return false;
        }
        pixelOffset_ = pixelOffset;
        shape_.width = uint32_t(width);
        shape_.height = uint32_t(height);
        // This describes the picture only; readRow() writes four bytes a pixel in either case.
        shape_.channels = alpha_.mask != 0 ? 4 : 3;
        try {
            line_.resize(stride_);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for a row";
            return false;
        }
        return true;
    }

    const ImageShape& shape() const override { return shape_; }

    bool readRow(uint8_t* rgba, std::string* error) override {
        if (row_ >= shape_.height) {
            *error = "no rows left";
            return false;
        }
        // In a bottom-up file of three rows, the first call reads stored row 2 and the last reads
        // row 0.
        const uint64_t stored = topDown_ ? row_ : shape_.height - 1 - row_;
        if (!source_->readAt(pixelOffset_ + stored * stride_, line_.data(), line_.size())) {
            *error = "cannot be read";
            return false;
        }
        // Advances only after a successful read, so a failed call leaves the position unchanged.
        ++row_;
        const uint8_t* in = line_.data();
        const uint32_t width = shape_.width;
        if (bits_ <= 8) {
            const uint32_t perByte = 8 / bits_, mask = (1u << bits_) - 1;
            for (uint32_t x = 0; x < width; ++x, rgba += 4) {
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; at 1 bit, x = 0 shifts by 7.
                const uint32_t shift = 8 - bits_ * (x % perByte + 1);
                const uint32_t index = (in[x / perByte] >> shift) & mask;
                std::memcpy(rgba, palette_.data() + index * 4, 4);
            }
        } else if (bits_ == 24 && red_.mask == 0) {
            for (uint32_t x = 0; x < width; ++x, in += 3, rgba += 4) {
                rgba[0] = in[2];
                rgba[1] = in[1];
                rgba[2] = in[0];
                rgba[3] = 255;
            }
        } else {
            // Only 16 and 32 bits come here, since readFields() leaves the masks at zero for
            // 24-bit rows. The step is therefore 2 or 4.
            const uint32_t step = bits_ / 8;
            for (uint32_t x = 0; x < width; ++x, in += step, rgba += 4) {
                const uint32_t pixel = step == 2 ? le16(in) : le32(in);
                rgba[0] = red_.of(pixel, 0);
                rgba[1] = green_.of(pixel, 0);
                rgba[2] = blue_.of(pixel, 0);
                // Without an alpha mask every pixel is opaque.
                rgba[3] = alpha_.of(pixel, 255);
            }
        }
        return true;
    }

private:
    // The channel masks: the defaults of plain 16- and 32-bit rows, or those
    // the header holds (after a 40-byte header they follow it).
    bool readFields(uint32_t compression, uint32_t headerSize, const uint8_t* info,
                    uint64_t* tableEnd, std::string* error) {
        // Rows of 1, 4, 8 and 24 bits set no masks; readRow() decodes them by palette or by byte
        // order.
        if (compression == kRgb) {
            if (bits_ == 16) {
                // Five bits a channel, with the top bit left out.
                red_ = Field(0x7c00), green_ = Field(0x03e0), blue_ = Field(0x001f);
            } else if (bits_ == 32) {
                // The fourth byte of a plain 32-bit row is unused, not alpha.
                red_ = Field(0xff0000), green_ = Field(0xff00), blue_ = Field(0xff);
            }
            return true;
        }
        if ((compression != kBitFields && compression != kAlphaBitFields) ||
            (bits_ != 16 && bits_ != 32)) {
            *error = bad(compression == 1 || compression == 2
                             ? std::string("run-length rows are not read")
                             : "compression " + std::to_string(compression) + " at " +
                                   std::to_string(bits_) + " bits per pixel");
            return false;
        }
        uint8_t masks[16] = {};
        const uint32_t count = compression == kAlphaBitFields ? 4 : 3;
        // The masks lie inside the header if it has room for them: from 52 bytes for three, from
        // 56 for four. Otherwise they are read right after it, and tableEnd moves past them.
        if (headerSize >= kInfoHeader + 4 * count) {
            // A header of version 3 or later holds the alpha mask too.
            std::memcpy(masks, info + kInfoHeader, std::min<uint32_t>(16, headerSize - kInfoHeader));
        } else {
            if (!source_->readAt(*tableEnd, masks, 4 * count)) {
                *error = bad(endsEarly(source_->size(), *tableEnd + 4 * count));
                return false;
            }
            *tableEnd += 4 * count;
        }
        red_ = Field(le32(masks)), green_ = Field(le32(masks + 4)), blue_ = Field(le32(masks + 8));
        // With three masks and a header under 56 bytes no alpha mask was read, so alpha_ stays
        // empty.
        if (count == 4 || headerSize >= kInfoHeader + 16) alpha_ = Field(le32(masks + 12));
        const uint32_t all = bits_ == 16 ? 0xffffu : 0xffffffffu;
        for (const Field* f : {&red_, &green_, &blue_, &alpha_}) {
            // Adding one to an unbroken run of ones clears them all: 0x03e0 has top 31, and 31 &
            // 32 is 0. A mask of 0x0500 has top 5, and 5 & 6 is 4, so it is refused. Field::of()
            // needs this, as it takes top for the largest value.
            if ((f->mask & ~all) != 0 || (f->mask != 0 && (f->top & (f->top + 1)) != 0)) {
                *error = bad("a channel mask of " + std::to_string(f->mask) +
                             " is not one run of bits within the pixel");
                return false;
            }
        }
        return true;
    }

    std::unique_ptr<ByteSource> source_;
    ImageShape shape_;
    uint32_t bits_ = 0;
    bool topDown_ = false;
    uint64_t pixelOffset_ = 0;
    size_t stride_ = 0;
    Field red_, green_, blue_, alpha_;
    std::vector<uint8_t> palette_;
    std::vector<uint8_t> line_;
    uint32_t row_ = 0;
};

}  // namespace

// The reader owns the source from here on, so a failed open destroys both and leaves only the
// reason in *error.
std::unique_ptr<ImageReader> openBmpReader(std::unique_ptr<ByteSource> source, std::string* error) {
    auto reader = std::make_unique<BmpReader>(std::move(source));
    if (!reader->open(error)) return nullptr;
    return reader;
}
