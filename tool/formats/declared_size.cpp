#include "tool/formats/declared_size.h"

#include "tool/formats/little_endian.h"

namespace {

uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}

// The frame header of a JPEG comes after segments of any length: walked
// marker by marker as far as the bytes go.
bool jpegSize(const uint8_t* head, size_t size, uint64_t* width, uint64_t* height) {
    size_t at = 2;
    while (at + 4 <= size) {
        if (head[at] != 0xff) return false;
        const uint8_t marker = head[at + 1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        // Start of frame, of every coding but the colour tables (C4, C8, CC).
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                           marker != 0xcc;
        if (frame) {
            if (at + 9 > size) return false;
            *height = be16(head + at + 5);
            *width = be16(head + at + 7);
            return true;
        }
        if (marker == 0xd9 || marker == 0xda) return false;  // the end, or scans before a frame
        at += 2 + be16(head + at + 2);
    }
    return false;
}

}  // namespace

bool declaredSize(const uint8_t* head, size_t size, ImageFormat format, uint64_t* width,
                  uint64_t* height) {
    switch (format) {
        case ImageFormat::png:
            // The signature, then IHDR's length and name, then its width and height.
            if (size < 24) return false;
            *width = be32(head + 16);
            *height = be32(head + 20);
            return true;
        case ImageFormat::gif:
            if (size < 10) return false;
            *width = le16(head + 6);
            *height = le16(head + 8);
            return true;
        case ImageFormat::bmp: {
            if (size < 18) return false;
            const uint32_t headerSize = le32(head + 14);
            if (headerSize == 12) {
                if (size < 22) return false;
                *width = le16(head + 18);
                *height = le16(head + 20);
                return true;
            }
            if (size < 26) return false;
            const int64_t w = int32_t(le32(head + 18)), h = int32_t(le32(head + 22));
            // A negative height is a picture stored top row first; a
            // negative width is no size, which the reader says.
            if (w < 0) return false;
            *width = uint64_t(w);
            *height = uint64_t(h < 0 ? -h : h);
            return true;
        }
        case ImageFormat::jpeg: return jpegSize(head, size, width, height);
        default: return false;
    }
}
