#pragma once

#include <cstdint>
#include <vector>

// The benchmark's own images, made from integer arithmetic alone so that
// every run on every machine measures the same bytes.
enum class ImageKind { Photo24, Sprite32, Mapped8, HiColor16 };

struct ImageKindInfo {
    ImageKind kind;
    const char* name;         // as in file names, the table and --images
    int32_t bitsPerPixel;     // as the file stores it
    const char* description;
};

const std::vector<ImageKindInfo>& imageKinds();
const ImageKindInfo* findImageKind(const char* name);

// Rows are made one at a time, in file order, so that an image far larger
// than memory can still be saved through a host that makes rows on demand.
class ImageGenerator {
public:
    ImageGenerator(ImageKind kind, uint32_t width, uint32_t height);

    uint32_t rowBytes() const { return rowBytes_; }
    void row(uint32_t y, uint8_t* out) const;
    // 256 four-byte entries, blue, green, red, 0: the colour map of Mapped8.
    const uint8_t* palette() const { return palette_; }

private:
    void photoRow(uint32_t y, uint8_t* out) const;
    void spriteRow(uint32_t y, uint8_t* out) const;
    void mappedRow(uint32_t y, uint8_t* out) const;
    void hiColorRow(uint32_t y, uint8_t* out) const;

    ImageKind kind_;
    uint32_t width_;
    uint32_t height_;
    uint32_t rowBytes_;
    // Photo24: the smooth part of each channel, split into a column term and
    // a row term.
    std::vector<int16_t> columnTerm_;
    std::vector<int16_t> rowTerm_;
    uint8_t palette_[256 * 4];
};
