// Netpbm's binary maps, read here: P4 (bits), P5 (grey), P6 (colour) and
// P7 (PAM), 8 or 16 bits a sample. The header is parsed in full and the
// pixel bytes it declares are held against the file's size before a row is
// read. The plain (text) maps P1 to P3 are not read.

#include <cstring>
#include <new>
#include <vector>

#include "tool/formats/checked_size.h"
#include "tool/formats/format_readers.h"

namespace {

// A header longer than this is no image's: comments are its only padding.
constexpr size_t kLongestHeader = 64 * 1024;
// The cap on one header number, 2^32 - 1. Both parsers check it digit by digit, so the value under
// test is at most 4294967295 * 10 + 9, which a uint64_t holds easily, and an accepted width or
// height fits the uint32_t it is later cast to.
constexpr uint64_t kLargestNumber = 0xffffffffu;

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The header's bytes one at a time, -1 at its end.
class HeaderBytes {
public:
    explicit HeaderBytes(ByteSource* source) : source_(source) {}
    // The limit is tested before the read, so once it is reached no more bytes leave the source.
    // The end of the file, a failed read and the limit all come back as -1, and the parsers treat
    // them alike.
    int next() {
        uint8_t c = 0;
        if (taken_ >= kLongestHeader || source_->read(&c, 1) != 1) return -1;
        ++taken_;
        return c;
    }
    size_t taken() const { return taken_; }

private:
    ByteSource* source_;
    size_t taken_ = 0;
};

std::string bad(const std::string& what, const std::string& why) {
    return "not a " + what + " file this tool reads: " + why;
}

// open must succeed before readRow is called: it parses the header, sets the shape and the row
// size, and leaves the source at the first pixel byte. header_ and readRow draw on the same
// source, so a byte read too many or too few in the header shifts every row.
class PnmReader final : public ImageReader {
public:
    explicit PnmReader(std::unique_ptr<ByteSource> source)
        : source_(std::move(source)), header_(source_.get()) {}

    bool open(std::string* error) {
        // Declarators in one declaration are initialised from left to right, so the 'P' is read
        // before the digit.
        const int p = header_.next(), kind = header_.next();
        if (p != 'P' || kind < '1' || kind > '7') {
            *error = bad("PNM", "no P1 to P7 signature");
            return false;
        }
        kind_ = kind;
        const std::string title = kind == '7' ? "PAM" : "PNM";
        if (kind <= '3') {
            *error = bad(title, "plain (text) maps are not read; P4, P5, P6 and P7 are");
            return false;
        }
        // maxval starts at 1 because P4 states none, and the range check below must still pass.
        uint64_t width = 0, height = 0, depth = 0, maxval = 1;
        std::string why;
        if (kind == '7') {
            if (!readPamHeader(&width, &height, &depth, &maxval, &why)) {
                *error = bad(title, why);
                return false;
            }
        } else {
            depth = kind == '6' ? 3 : 1;
            // After the last number one whitespace byte, then the pixels.
            if (!number(&width, &why) || !number(&height, &why) ||
                (kind != '4' && !number(&maxval, &why))) {
                *error = bad(title, why);
                return false;
            }
        }
        // The upper bound keeps a sample within two bytes; refusing 0 keeps sample() from dividing
        // by zero.
        if (maxval < 1 || maxval > 65535) {
            *error = bad(title, "a largest sample value of " + std::to_string(maxval) +
                                    " (1 to 65535)");
            return false;
        }
        // readRow collects a pixel in an array of four samples, so a greater depth would run past
        // it.
        if (depth < 1 || depth > 4) {
            *error = bad(title, std::to_string(depth) + " samples a pixel (1 to 4)");
            return false;
        }
        if (!imageSizeAcceptable(width, height, error)) return false;
        maxval_ = uint32_t(maxval);
        depth_ = uint32_t(depth);
        // The largest value decides the width for the whole file: 255 still takes one byte, 256
        // takes two.
        sampleBytes_ = maxval > 255 ? 2 : 1;
        uint64_t needs = 0;
        // P4 rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2. Other rows are a
        // product: 10 pixels of 3 samples at 2 bytes take 60. The total is worked out only from a
        // row size that fitted.
        const bool fits =
            (kind == '4' ? checkedSum<size_t>({(width + 7) / 8}, &rowBytes_)
                         : checkedProduct<size_t>({width, depth, sampleBytes_}, &rowBytes_)) &&
            checkedProduct<uint64_t>({rowBytes_, height}, &needs);
        // What is left after the header. More than is needed is accepted, and whatever follows the
        // first map's rows is not looked at.
        const uint64_t has = source_->size() - header_.taken();
        if (!fits || has < needs) {
            *error = bad(title, fits ? "its pixel data end after " + std::to_string(has) + " of " +
                                           std::to_string(needs) + " bytes"
                                     : std::string("its rows declare more bytes than a file holds"));
            return false;
        }
        shape_.width = uint32_t(width);
        shape_.height = uint32_t(height);
        shape_.channels = int(depth);
        // The row buffer is made once, and only after the declared size was held against the file,
        // so a short file with a huge width is refused before memory is asked for.
        try {
            line_.resize(rowBytes_);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for a row";
            return false;
        }
        return true;
    }

    const ImageShape& shape() const override { return shape_; }
    int sampleBits() const override { return sampleBytes_ * 8; }

    // Gives the rows top first, one a call; rgba needs room for width * 4 bytes. On failure it is
    // left untouched and row_ does not advance.
    bool readRow(uint8_t* rgba, std::string* error) override {
        if (row_ >= shape_.height || source_->read(line_.data(), line_.size()) != line_.size()) {
            *error = "cannot be read";
            return false;
        }
        ++row_;
        const uint8_t* in = line_.data();
        const uint32_t width = shape_.width;
        if (kind_ == '4') {
            for (uint32_t x = 0; x < width; ++x, rgba += 4) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 -
                // 2 = 5. A set bit is black.
                const bool black = (in[x / 8] >> (7 - x % 8)) & 1;
                rgba[0] = rgba[1] = rgba[2] = black ? 0 : 255;
                rgba[3] = 255;
            }
            return true;
        }
        for (uint32_t x = 0; x < width; ++x, rgba += 4) {
            // The fourth entry starts at 255 so that a pixel of three samples comes out opaque
            // when all four bytes are copied.
            uint8_t s[4] = {0, 0, 0, 255};
            for (uint32_t c = 0; c < depth_; ++c) s[c] = sample(&in);
            // One or two samples mean grey, the second being alpha.
            if (depth_ <= 2) {
                rgba[0] = rgba[1] = rgba[2] = s[0];
                rgba[3] = depth_ == 2 ? s[1] : 255;
            } else {
                std::memcpy(rgba, s, 4);
            }
        }
        return true;
    }

private:
    // A sample widened or narrowed to 8 bits; one above the largest value
    // the header allows counts as that value.
    uint8_t sample(const uint8_t** in) const {
        // Two-byte samples come high byte first: 0x01 0x02 gives 258. Each call moves the caller's
        // pointer past what it took.
        uint32_t v = *(*in)++;
        if (sampleBytes_ == 2) v = (v << 8) | *(*in)++;
        if (v > maxval_) v = maxval_;
        // Adding half the divisor rounds to the nearest: with a largest value of 1023, 512 gives
        // (130560 + 511) / 1023 = 128, where plain division gives 127. The greatest numerator,
        // 65535 * 255 + 32767, fits 32 bits.
        return static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);
    }

    // A decimal number after whitespace and comments, and the one byte that
    // ends it.
    bool number(uint64_t* value, std::string* why) {
        int c = header_.next();
        // Whitespace and comments may alternate any number of times. The line end that closes a
        // comment is skipped as whitespace on the next turn, and -1 leaves the loop because it is
        // neither.
        for (;;) {
            while (isSpace(c)) c = header_.next();
            if (c != '#') break;
            while (c != '\n' && c != '\r' && c != -1) c = header_.next();
        }
        if (c < '0' || c > '9') {
            *why = c == -1 ? "the header ends early" : "the header holds no number where one belongs";
            return false;
        }
        uint64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + uint64_t(c - '0');
            if (v > kLargestNumber) {
                *why = "a number in the header is too large";
                return false;
            }
            c = header_.next();
        }
        // The byte tested here is already consumed, and no further one is, as a first pixel byte
        // of 0x20 or 0x0A would look like whitespace. A number cut off by the header's end fails
        // here too, c being -1.
        if (!isSpace(c)) {
            *why = "a number in the header is not followed by a space";
            return false;
        }
        *value = v;
        return true;
    }

    // PAM's header: lines of KEY VALUE up to ENDHDR.
    bool readPamHeader(uint64_t* width, uint64_t* height, uint64_t* depth, uint64_t* maxval,
                       std::string* why) {
        // Kept apart from the values, since maxval arrives as 1 and would not show that its line
        // was absent.
        bool seen[4] = {};
        for (;;) {
            std::string line;
            int c;
            while ((c = header_.next()) != '\n') {
                if (c == -1) {
                    *why = "the header has no ENDHDR line";
                    return false;
                }
                line.push_back(static_cast<char>(c));
            }
            size_t at = 0;
            while (at < line.size() && isSpace(line[at])) ++at;
            // A '#' opens a comment only as the first character of a line that is not whitespace.
            if (at == line.size() || line[at] == '#') continue;
            size_t end = at;
            while (end < line.size() && !isSpace(line[end])) ++end;
            const std::string key = line.substr(at, end - at);
            // The line's newline has been read by now, so the source stands at the first pixel
            // byte.
            if (key == "ENDHDR") break;
            static const char* const keys[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};
            uint64_t* slots[4] = {width, height, depth, maxval};
            // Any other key, such as TUPLTYPE, matches nothing and is passed over. A key given
            // twice keeps its last value.
            for (int k = 0; k < 4; ++k) {
                if (key != keys[k]) continue;
                uint64_t v = 0;
                size_t i = end;
                while (i < line.size() && isSpace(line[i])) ++i;
                const size_t digits = i;
                while (i < line.size() && line[i] >= '0' && line[i] <= '9' && v <= kLargestNumber)
                    v = v * 10 + uint64_t(line[i++] - '0');
                while (i < line.size() && isSpace(line[i])) ++i;
                // A bare "WIDTH" leaves i at digits, "WIDTH 12x" stops before the end of the line,
                // and too large a value ends the digit loop early; all three are refused.
                if (i == digits || i != line.size() || v > kLargestNumber) {
                    *why = key + " is not a number";
                    return false;
                }
                *slots[k] = v;
                seen[k] = true;
            }
        }
        for (int k = 0; k < 4; ++k) {
            if (!seen[k]) {
                *why = "the header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
                return false;
            }
        }
        return true;
    }

    // Must stay declared before header_, which is built from this pointer.
    std::unique_ptr<ByteSource> source_;
    HeaderBytes header_;
    ImageShape shape_;
    int kind_ = 0;
    uint32_t depth_ = 1;
    uint32_t maxval_ = 255;
    uint32_t sampleBytes_ = 1;
    size_t rowBytes_ = 0;
    uint32_t row_ = 0;
    std::vector<uint8_t> line_;
};

}  // namespace

std::unique_ptr<ImageReader> openPnmReader(std::unique_ptr<ByteSource> source, std::string* error) {
    auto reader = std::make_unique<PnmReader>(std::move(source));
    // On failure the reader goes out of scope and the source it owns goes with it.
    if (!reader->open(error)) return nullptr;
    return reader;
}
