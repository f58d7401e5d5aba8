#pragma once

// A second, deliberately plain account of what the filter must do with a
// file: the information query, the load (result, rows, bitmap fields) and the
// bytes of a saved file. It shares no code with the filter, walks the file as
// one array instead of through buffers and refills, and so disagrees with the
// filter wherever either gets a buffer end, a carried packet or a limit wrong.
// Header-only, so that the fuzz targets and the test suite both use it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace reference {

using Bytes = std::vector<uint8_t>;

// Rows of one load, all of one length, kept end to end.
struct Rows {
    uint32_t rowBytes = 0;
    Bytes pixels;
    size_t count = 0;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const uint8_t* row(size_t i) const { return pixels.data() + i * rowBytes; }
    void push(const uint8_t* row) {
        pixels.insert(pixels.end(), row, row + rowBytes);
        ++count;
    }
    bool operator==(const Rows& other) const {
        return count == other.count && rowBytes == other.rowBytes && pixels == other.pixels;
    }
};

// The kernel stand-in refuses any single allocation above this.
constexpr uint64_t kLargestBlock = 0x40000000;

constexpr int32_t OK = 1;
constexpr int32_t FAILED = 0;
constexpr int32_t NO_MEMORY = -1;
constexpr int32_t WRITE_FAILED = -5;
constexpr int32_t READ_FAILED = -7;
constexpr int32_t NO_FILE_NAME = -8;
constexpr int32_t BAD_FORMAT = -9;
constexpr int32_t OPEN_FAILED = -10;
constexpr int32_t CREATE_FAILED = -14;
constexpr int32_t BAD_BPP = -27;

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct Header {
    uint8_t idLength = 0;
    uint8_t mapType = 0;
    uint8_t imageType = 0;
    uint16_t mapFirst = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntrySize = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t depth = 0;
    uint8_t descriptor = 0;
};

inline Header parse(const uint8_t* b) {
    Header h;
    h.idLength = b[0];
    h.mapType = b[1];
    h.imageType = b[2];
    h.mapFirst = le16(b + 3);
    h.mapLength = le16(b + 5);
    h.mapEntrySize = b[7];
    h.width = le16(b + 12);
    h.height = le16(b + 14);
    h.depth = b[16];
    h.descriptor = b[17];
    return h;
}

// The acceptance rule, with the one correction it may make.
inline bool accept(Header& h) {
    if (h.mapType > 1) return false;
    switch (h.imageType) {
        case 2: case 3: case 10: case 11: return true;
        case 1: case 9:
            if (h.depth != 8) return false;
            if (h.mapType == 0 && h.mapLength != 0) h.mapType = 1;
            return h.mapType == 1;
        default: return false;
    }
}

inline bool runLength(const Header& h) { return h.imageType > 8; }
inline int32_t originOf(const Header& h) { return (h.descriptor & 0x20) ? 1 : 4; }
inline int32_t colorOrderOf(const Header& h) {
    return h.mapType == 1 && h.mapLength > 0 && h.depth <= 8 ? 0 : 1;
}
inline uint32_t pixelBytesOf(uint32_t depth) { return (depth + 7) / 8; }

// ---- Information query ---------------------------------------------------

struct InfoResult {
    int32_t result = FAILED;
    uint32_t format = 0, width = 0, height = 0, bitsPerPixel = 0, imageSize = 0;
    int32_t viewOrigin = 0, colorOrder = 0;
    bool runLengthText = false;
    bool flag16 = false;
};

inline InfoResult info(const Bytes& file) {
    InfoResult r;
    if (file.size() < 18) return r;
    Header h = parse(file.data());
    if (!accept(h)) {
        r.result = BAD_FORMAT;
        return r;
    }
    uint32_t widest;
    switch (h.depth) {
        case 8: widest = 64000; break;
        case 16: widest = 32000; break;
        case 24: widest = 20000; break;
        case 32: widest = 16000; break;
        default: return r;
    }
    if (h.width > widest) return r;
    r.result = OK;
    r.format = runLength(h) ? 262 : 4;
    r.width = h.width;
    r.height = h.height;
    r.bitsPerPixel = h.depth;
    const uint64_t padded = ((uint64_t(h.depth) * h.width + 31) / 8) & ~uint64_t(3);
    r.imageSize = static_cast<uint32_t>(padded * h.height);
    r.viewOrigin = originOf(h);
    r.colorOrder = colorOrderOf(h);
    r.runLengthText = runLength(h);
    r.flag16 = h.depth == 16;
    return r;
}

// ---- Load ------------------------------------------------------------------

struct LoadParams {
    int32_t bitmapDepth = 8;
    int32_t bitmapWidth = 0;
    uint32_t bufferSize = 4096;
    int32_t firstRow = 0;
    int32_t rowCount = 0;
    int32_t stopRow = -1;   // the callback answers stopValue for this row index
    int32_t stopValue = 1;
    bool nullName = false;
};

struct LoadResult {
    int32_t result = OK;
    bool described = false;  // the bitmap got colour count, palette, origin, colour order
    uint32_t rowBytes = 0;
    Rows rows;  // what the callback is handed, in call order
    std::vector<uint32_t> flags;
    int32_t viewOrigin = 0;
    int32_t colorOrder = 0;
    uint32_t colorCount = 0;
    uint32_t paletteEntries = 0;  // entries given to the host's palette, 0: none
    Bytes palette = Bytes(1024, 0);
    uint64_t rowBufferSize = 0;
    bool plain = false;
    bool stopped = false;  // the callback's answer ended the load
    // For each row handed over, how many bytes of the file it takes to
    // complete it: a file cut anywhere before that never yields the row.
    std::vector<uint64_t> rowEnd;
    uint64_t pixelDataStart = 0;
};

// One stored colour map entry as a four-byte palette entry.
inline void convertEntry(const uint8_t* stored, uint32_t entryBytes, uint32_t entryBits, uint8_t* out) {
    const uint32_t n = std::min<uint32_t>(entryBits / 3, 8);
    if (n == 8) {
        out[0] = stored[0];
        out[1] = stored[1];
        out[2] = stored[2];
        out[3] = entryBytes == 4 ? stored[3] : 0;
        return;
    }
    uint32_t bits = 0;
    for (uint32_t i = 0; i < entryBytes; ++i) bits |= uint32_t(stored[i]) << (8 * i);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t field = n == 0 ? 0 : (bits >> (c * n)) & ((1u << n) - 1);
        out[c] = static_cast<uint8_t>(field << (8 - n));
    }
    out[3] = 0;
}

inline LoadResult load(const Bytes& file, const LoadParams& p) {
    LoadResult r;
    switch (p.bitmapDepth) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: r.result = BAD_BPP; return r;
    }
    if (p.nullName) {
        r.result = NO_FILE_NAME;
        return r;
    }
    const uint64_t size = file.size();
    if (size < 18) {
        r.result = READ_FAILED;
        return r;
    }
    Header h = parse(file.data());
    if (!accept(h)) {
        r.result = BAD_FORMAT;
        return r;
    }
    if (size < 18u + h.idLength) {
        r.result = READ_FAILED;
        return r;
    }

    const uint32_t entryBytes = (h.mapEntrySize + 7u) / 8u;
    uint64_t mapBytes = h.mapType == 1 ? uint64_t(h.mapLength) * entryBytes : 0;
    int64_t colors = h.mapLength;
    const uint64_t mapAt = 18u + h.idLength;
    if (h.mapType == 1 && h.mapLength > 0) {
        colors = int64_t(h.mapFirst) + h.mapLength;
        if (h.depth <= 8) {
            if (mapBytes > 1024 || h.mapLength > 256 || size < mapAt + mapBytes) {
                r.result = BAD_FORMAT;
                return r;
            }
            for (uint32_t k = 0; k < h.mapLength && h.mapFirst + k < 256u; ++k)
                convertEntry(&file[mapAt + k * entryBytes], entryBytes, h.mapEntrySize,
                             &r.palette[4 * (h.mapFirst + k)]);
        }
    }
    const bool grey = h.imageType == 3 || h.imageType == 11 ||
                      ((h.imageType == 2 || h.imageType == 10) && pixelBytesOf(h.depth) <= 1);
    if (grey) {
        for (uint32_t i = 0; i < 256; ++i)
            r.palette[4 * i] = r.palette[4 * i + 1] = r.palette[4 * i + 2] = static_cast<uint8_t>(i);
        colors = 256;
    }
    r.colorCount = static_cast<uint32_t>(std::min<int64_t>(colors, 256));
    if (r.colorCount > 0 && h.depth <= 8) r.paletteEntries = r.colorCount;
    r.viewOrigin = originOf(h);
    r.colorOrder = colorOrderOf(h);
    r.described = true;

    const uint32_t pb = pixelBytesOf(h.depth);
    r.rowBytes = h.width * pb;
    r.rows.rowBytes = r.rowBytes;
    r.plain = !runLength(h);
    const int64_t depth = std::max<int64_t>(h.depth, p.bitmapDepth);
    const int64_t width = std::max<int64_t>(p.bitmapWidth, h.width);
    r.rowBufferSize = uint64_t((depth + 7) / 8) * uint64_t(width + 4);
    if (r.rowBufferSize > kLargestBlock) {
        r.result = NO_MEMORY;
        return r;
    }
    if (r.plain && p.bufferSize > kLargestBlock) {
        r.result = FAILED;
        return r;
    }

    int32_t start = 0, end = h.height;
    if (r.plain) {
        if (p.firstRow < 0 || p.rowCount < 0 || int64_t(p.firstRow) + p.rowCount > h.height) {
            r.result = READ_FAILED;
            return r;
        }
        start = r.viewOrigin == 4 ? h.height - p.rowCount - p.firstRow : p.firstRow;
        end = start + p.rowCount;
    }

    auto deliver = [&](int32_t i, const uint8_t* row) {
        uint32_t f = 0x03;
        if (i == start) f |= 0x04;
        if (i == end - 1) f |= 0x08;
        if (r.plain) f |= 0x20;
        r.rows.push(row);
        r.flags.push_back(f);
        const int32_t index = i - start;
        if (index == p.stopRow && p.stopValue != 1) {
            r.result = p.stopValue;
            r.stopped = true;
            return false;
        }
        return true;
    };

    uint64_t at = mapAt + mapBytes;
    r.pixelDataStart = at;
    if (r.plain) {
        at += uint64_t(start) * r.rowBytes;
        for (int32_t i = start; i < end; ++i) {
            // An input buffer of no bytes asks every refill for none.
            if (r.rowBytes > 0 && (at + r.rowBytes > size || p.bufferSize == 0)) {
                r.result = READ_FAILED;
                return r;
            }
            r.rowEnd.push_back(at + r.rowBytes);
            if (!deliver(i, file.data() + at)) return r;
            at += r.rowBytes;
        }
        return r;
    }

    uint32_t left = 0;
    bool run = false;
    Bytes value(pb);
    Bytes row(r.rowBytes);
    for (int32_t i = 0; i < end; ++i) {
        for (uint32_t x = 0; x < h.width;) {
            if (left == 0) {
                if (at >= size) {
                    r.result = READ_FAILED;
                    return r;
                }
                const uint8_t head = file[at++];
                run = (head & 0x80) != 0;
                left = (head & 0x7Fu) + 1;
                if (run) {
                    if (at + pb > size) {
                        r.result = READ_FAILED;
                        return r;
                    }
                    std::copy(file.begin() + at, file.begin() + at + pb, value.begin());
                    at += pb;
                }
            }
            const uint32_t k = std::min<uint32_t>(left, h.width - x);
            if (run) {
                for (uint32_t j = 0; j < k && pb > 0; ++j) std::memcpy(&row[(x + j) * pb], value.data(), pb);
            } else {
                const uint64_t bytes = uint64_t(k) * pb;
                if (at + bytes > size) {
                    r.result = READ_FAILED;
                    return r;
                }
                if (bytes > 0) std::memcpy(&row[x * pb], &file[at], bytes);
                at += bytes;
            }
            left -= k;
            x += k;
        }
        r.rowEnd.push_back(at);
        if (!deliver(i, row.data())) return r;
    }
    return r;
}

// What a load handed over, as seen from the host side.
struct Observed {
    int32_t result = 0;
    Rows rows;
    std::vector<uint32_t> flags;
    std::vector<int32_t> indices;
    int32_t viewOrigin = 0;
    int32_t colorOrder = 0;
    uint32_t colorCount = 0;
    uint32_t paletteEntries = 0;
    Bytes palette;  // the host's 1024-byte palette
    std::string problem;  // a broken host contract, seen by the callback
};

inline std::string describe(const char* what, long long want, long long got) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: want %lld, got %lld", what, want, got);
    return text;
}

// Rows, flags and indices of `got` must be the first rows of `want`.
inline std::string compareRows(const LoadResult& want, const Observed& got) {
    if (got.rows.size() > want.rows.size())
        return describe("rows handed over", (long long)want.rows.size(), (long long)got.rows.size());
    if (got.rows.rowBytes != want.rows.rowBytes)
        return describe("bytes read of each row", want.rows.rowBytes, got.rows.rowBytes);
    for (size_t i = 0; i < got.rows.size(); ++i) {
        if (got.indices[i] != static_cast<int32_t>(i)) return describe("row index", (long long)i, got.indices[i]);
        if (got.flags[i] != want.flags[i]) return describe("row flags", want.flags[i], got.flags[i]);
    }
    const size_t bytes = got.rows.size() * got.rows.rowBytes;
    if (bytes > 0 && std::memcmp(got.rows.pixels.data(), want.rows.pixels.data(), bytes) != 0) {
        size_t at = 0;
        while (got.rows.pixels[at] == want.rows.pixels[at]) ++at;
        return "row " + std::to_string(at / got.rows.rowBytes) + " differs at byte " +
               std::to_string(at % got.rows.rowBytes);
    }
    return {};
}

inline std::string compareBitmap(const LoadResult& want, const Observed& got) {
    if (!want.described) {
        if (got.viewOrigin != 0 || got.colorOrder != 0 || got.colorCount != 0 || got.paletteEntries != 0)
            return "bitmap written by a load that failed before the colour map was taken";
        return {};
    }
    if (got.viewOrigin != want.viewOrigin) return describe("viewOrigin", want.viewOrigin, got.viewOrigin);
    if (got.colorOrder != want.colorOrder) return describe("colorOrder", want.colorOrder, got.colorOrder);
    if (got.colorCount != want.colorCount) return describe("colorCount", want.colorCount, got.colorCount);
    if (got.paletteEntries != want.paletteEntries)
        return describe("palette entries set", want.paletteEntries, got.paletteEntries);
    if (want.paletteEntries > 0 && got.palette.size() >= 4 * want.paletteEntries &&
        std::memcmp(got.palette.data(), want.palette.data(), 4 * want.paletteEntries) != 0) {
        uint32_t at = 0;
        while (got.palette[at] == want.palette[at]) ++at;
        return "palette differs at byte " + std::to_string(at);
    }
    return {};
}

// A load with a perfect host: everything must be exactly as the reference says.
inline std::string compareExact(const LoadResult& want, const Observed& got) {
    if (got.result != want.result) return describe("result", want.result, got.result);
    if (got.rows.size() != want.rows.size())
        return describe("rows handed over", (long long)want.rows.size(), (long long)got.rows.size());
    std::string d = compareRows(want, got);
    if (d.empty()) d = compareBitmap(want, got);
    return d;
}

// A load whose host failed it somewhere (an allocation, an open, a short
// read): it may end early with a failure code, but what it handed over must
// be right, and it may claim success only with every row delivered.
inline std::string compareUnderFaults(const LoadResult& want, const Observed& got) {
    std::string d = compareRows(want, got);
    if (!d.empty()) return d;
    // Success or the callback's stop: the load ran to its own end.
    const bool ranToEnd = want.result == OK || want.stopped;
    if (got.result == want.result) {
        if (ranToEnd && got.rows.size() != want.rows.size())
            return describe("rows handed over", (long long)want.rows.size(), (long long)got.rows.size());
        return {};
    }
    switch (got.result) {
        case FAILED: case NO_MEMORY: case READ_FAILED: case BAD_FORMAT: case OPEN_FAILED: break;
        default: return describe("result outside the failure table", want.result, got.result);
    }
    if (ranToEnd && !want.rows.empty() && got.rows.size() == want.rows.size())
        return describe("failure reported after the last row", want.result, got.result);
    return {};
}

// ---- Save --------------------------------------------------------------------

inline void putRun(Bytes& out, const uint8_t* pixel, uint32_t pb, uint32_t count) {
    while (count > 0) {
        const uint32_t k = std::min<uint32_t>(count, 128);
        out.push_back(static_cast<uint8_t>(0x80 | (k - 1)));
        out.insert(out.end(), pixel, pixel + pb);
        count -= k;
    }
}

inline void putLiteral(Bytes& out, const Bytes& pixels, uint32_t pb) {
    const uint32_t count = static_cast<uint32_t>(pixels.size() / pb);
    for (uint32_t done = 0; done < count;) {
        const uint32_t k = std::min<uint32_t>(count - done, 128);
        out.push_back(static_cast<uint8_t>(k - 1));
        out.insert(out.end(), pixels.begin() + done * pb, pixels.begin() + (done + k) * pb);
        done += k;
    }
}

// One row as run-length packets, by the encoder's state table taken literally.
inline Bytes encodeRow(const uint8_t* row, uint32_t rowBytes, uint32_t pb) {
    Bytes out;
    const uint32_t n = rowBytes / pb;
    if (n == 0) return out;
    const uint8_t* prev = row;
    if (n == 1) {
        // A raw packet of one pixel: header 0, then the pixel.
        out.resize(1 + pb);
        std::copy(row, row + pb, out.begin() + 1);
        return out;
    }
    uint32_t repeat = 0;
    Bytes literal;
    for (uint32_t i = 1; i < n; ++i) {
        const uint8_t* cur = row + i * pb;
        const bool last = i == n - 1;
        if (std::memcmp(cur, prev, pb) == 0) {
            ++repeat;
            if (last) {
                if (!literal.empty()) putLiteral(out, literal, pb);
                putRun(out, prev, pb, repeat + 1);
            }
            continue;
        }
        if (repeat > 0) {
            if (!literal.empty()) putLiteral(out, literal, pb);
            putRun(out, prev, pb, repeat + 1);
            repeat = 0;
            literal.clear();
            if (last) {
                out.push_back(0x00);
                out.insert(out.end(), cur, cur + pb);
            }
        } else {
            literal.insert(literal.end(), prev, prev + pb);
            if (last) {
                putLiteral(out, literal, pb);
                out.push_back(0x00);
                out.insert(out.end(), cur, cur + pb);
            }
        }
        prev = cur;
    }
    return out;
}

// The whole file a save must produce. rows[i] is getRow's row i (the source
// bitmap's own order); paletteBlock is read only at 8 bits per pixel.
inline Bytes savedFile(uint32_t width, uint32_t height, int32_t bitsPerPixel, bool rle,
                       int32_t viewOrigin, const std::vector<Bytes>& rows,
                       const uint8_t* paletteBlock) {
    const bool mapped = bitsPerPixel == 8;
    Bytes out = {0, uint8_t(mapped ? 1 : 0),
                 uint8_t(mapped ? (rle ? 9 : 1) : (rle ? 10 : 2)),
                 0, 0,
                 0, uint8_t(mapped ? 1 : 0),
                 uint8_t(mapped ? 24 : 0),
                 0, 0, 0, 0,
                 uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                 uint8_t(bitsPerPixel), 0x00};
    if (mapped) {
        for (uint32_t i = 0; i < 256; ++i)
            out.insert(out.end(), paletteBlock + 8 + 4 * i, paletteBlock + 8 + 4 * i + 3);
    }
    const uint32_t pb = static_cast<uint32_t>(bitsPerPixel) / 8;
    const uint32_t rowBytes = width * pb;
    for (uint32_t n = 0; n < height; ++n) {
        const Bytes& row = rows[viewOrigin == 4 ? n : height - 1 - n];
        if (rle) {
            const Bytes packets = encodeRow(row.data(), rowBytes, pb);
            out.insert(out.end(), packets.begin(), packets.end());
        } else {
            out.insert(out.end(), row.begin(), row.begin() + rowBytes);
        }
    }
    return out;
}

}  // namespace reference
