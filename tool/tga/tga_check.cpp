#include "tool/tga/tga_check.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "host/host_records.h"
#include "host/result.h"
#include "kernel/kernel.h"
#include "tga/tga_extension_layout.h"
#include "tool/os/path_text.h"
#include "tool/tga/tga_header_rules.h"
#include "tool/tga/tga_pixels.h"

namespace {

constexpr uint32_t kReadBufferBytes = 64 * 1024;
constexpr int32_t kStopStrayRow = 1000;  // no result code of the filter's

std::string depthWords(const TgaFacts& f) {
    if (f.mapped()) return std::to_string(f.colorMapEntrySize) + "-bit colour-map entries";
    return std::to_string(f.pixelDepth) + "-bit " + (f.grey() ? "grey" : "colour");
}

// The attribute bits that the pixels of this file can mean: 0, or the
// width of the alpha that they have room for.
uint8_t alphaBitsOfLayout(const TgaFacts& f) {
    if (!hasAlphaCarrier(f)) return 0;
    return !f.mapped() && !f.grey() && f.pixelDepth == 16 ? 1 : 8;
}

// Where the run-length packets end and what they cover, walked from the
// pixel data's start through their header bytes alone.
struct PacketWalk {
    uint64_t end = 0;        // the byte after the last packet read
    uint64_t pixels = 0;     // pixels the packets cover, up to the image's
    uint64_t overrun = 0;    // pixels of the last packet past the image's end
    bool readFailed = false;
};

// Bytes of an open file read in order, a buffer at a time.
class ByteReader {
public:
    ByteReader(std::FILE* file, uint64_t offset) : file_(file), offset_(offset), buffer_(kReadBufferBytes) {}

    uint64_t offset() const { return offset_; }
    bool byte(uint8_t* b) {
        if (next_ == held_ && !refill()) return false;
        *b = buffer_[next_++];
        ++offset_;
        return true;
    }
    bool skip(uint64_t count) {
        while (count > 0) {
            if (next_ == held_ && !refill()) return false;
            const size_t step = static_cast<size_t>(std::min<uint64_t>(count, held_ - next_));
            next_ += step;
            offset_ += step;
            count -= step;
        }
        return true;
    }

private:
    bool refill() {
        held_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        next_ = 0;
        return held_ > 0;
    }
    std::FILE* file_;
    uint64_t offset_;
    std::vector<uint8_t> buffer_;
    size_t held_ = 0;
    size_t next_ = 0;
};

PacketWalk walkPackets(std::FILE* file, const TgaFacts& f) {
    PacketWalk walk;
    const uint64_t want = uint64_t(f.width) * f.height;
    const uint64_t limit = f.pixelDataLimit();
    ByteReader in(file, f.pixelDataStart());
    walk.end = in.offset();
    uint8_t header = 0;
    while (walk.pixels < want && in.offset() < limit && in.byte(&header)) {
        const uint32_t count = (header & 0x7Fu) + 1u;
        const uint64_t valueBytes = header & 0x80 ? f.pixelBytes() : uint64_t(f.pixelBytes()) * count;
        // A packet that the file does not hold whole ends the data before it.
        if (in.offset() + valueBytes > limit || !in.skip(valueBytes)) break;
        const uint64_t left = want - walk.pixels;
        walk.overrun = count > left ? count - left : 0;
        walk.pixels += std::min<uint64_t>(count, left);
        walk.end = in.offset();
    }
    walk.readFailed = std::ferror(file) != 0;
    return walk;
}

// The bytes after the pixel data that no part of the file accounts for.
// A developer directory's fields lie anywhere before it, so the bytes
// between the pixel data and the directory are taken as its fields.
// Behind a footer set aside as damaged lie its own parts, already reported.
uint64_t trailingBytes(const TgaFacts& f, uint64_t dataEnd) {
    if (f.developerOffset >= dataEnd || !f.warnings.empty()) return 0;
    uint64_t limit = f.pixelDataLimit();
    if (f.extension)
        for (const uint32_t part : {f.extension->colorCorrectionOffset, f.extension->postageStampOffset,
                                    f.extension->scanLineOffset})
            if (part >= dataEnd && part < limit) limit = part;
    return limit > dataEnd ? limit - dataEnd : 0;
}

// One load's tally, reached through the row callback's user data.
struct Tally {
    PixelConverter converter;
    bool paletteRead = false;
    std::vector<uint8_t> row;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t delivered = 0;
    uint64_t outside = 0;
    AlphaContent* alpha = nullptr;
};

int32_t TGA_CALL tallyRow(uint32_t context, void* bitmap, const uint8_t* row, uint32_t flags,
                          int32_t rowIndex, int32_t rowsInBuffer, uint32_t userData) {
    (void)context;
    (void)flags;
    auto* t = reinterpret_cast<Tally*>(static_cast<uintptr_t>(userData));
    if (rowsInBuffer != 1 || rowIndex < 0 || static_cast<uint32_t>(rowIndex) != t->delivered ||
        t->delivered >= t->height)
        return kStopStrayRow;
    if (!t->paletteRead) {
        t->converter.takePalette(static_cast<const uint8_t*>(bitmap));
        t->paletteRead = true;
    }
    t->outside += t->converter.convert(row, t->row.data(), t->width);
    t->alpha->look(t->row.data(), t->width);
    ++t->delivered;
    return 1;
}

void addDamage(TgaCheck* check, const char* kind, const std::string& words) {
    check->damage.push_back({kind, words});
}

}  // namespace

std::vector<std::string> statementConflicts(const TgaFacts& f) {
    std::vector<std::string> found;
    const uint8_t bits = f.attributeBits();
    const uint8_t room = alphaBitsOfLayout(f);
    if (bits != 0 && bits != room)
        found.push_back("attribute bits " + std::to_string(bits) + ", but " + depthWords(f) +
                        (room == 0 ? " has no room for alpha"
                                   : " holds " + std::to_string(room) + " bit" +
                                         (room == 1 ? "" : "s") + " of it"));
    if (!f.extension || f.extension->attributesType > tga_extension::kPremultipliedAlpha) return found;
    const uint8_t type = f.extension->attributesType;
    const bool statesAlpha = type >= tga_extension::kAlpha;
    const std::string typeWords = "the extension area's attributes type " + std::to_string(type);
    if (room == 0 && statesAlpha)
        found.push_back(typeWords + " says alpha, but " + depthWords(f) + " has no room for it");
    else if (room != 0 && statesAlpha && bits == 0)
        found.push_back(typeWords + " says alpha, the attribute bits 0 say none");
    else if (room != 0 && !statesAlpha && bits != 0)
        found.push_back("attribute bits " + std::to_string(bits) + " say alpha, " + typeWords +
                        " says none");
    return found;
}

bool checkTga(const FilterModule& filter, const std::string& path, const TgaInfo& info,
              TgaCheck* check, std::string* error) {
    const TgaFacts& f = info.facts;
    check->carrier = hasAlphaCarrier(f);
    check->conflicts = statementConflicts(f);
    for (const std::string& w : f.warnings)
        addDamage(check, w.find("extension area declares") != std::string::npos ||
                                 w.find("extension area cannot") != std::string::npos
                             ? "damaged-extension-area"
                             : "damaged-footer",
                  w);
    const Refusal shortFile = sizeRefusal(f, false);
    if (shortFile) addDamage(check, "truncated", shortFile.words);

    // The packets' own account of where the pixel data end.
    if (!shortFile) {
        uint64_t dataEnd = f.pixelDataStart() + uint64_t(f.pixelBytes()) * f.width * f.height;
        if (f.runLength()) {
            std::FILE* file = openStream(path, "rb");
            if (file == nullptr || std::fseek(file, long(f.pixelDataStart()), SEEK_SET) != 0) {
                if (file != nullptr) std::fclose(file);
                *error = "cannot be opened for reading";
                return false;
            }
            const PacketWalk walk = walkPackets(file, f);
            std::fclose(file);
            if (walk.readFailed) {
                *error = "cannot be read";
                return false;
            }
            // The data of a file whose packets end early end with the file.
            dataEnd = walk.pixels < uint64_t(f.width) * f.height ? f.pixelDataLimit() : walk.end;
            if (walk.overrun > 0)
                addDamage(check, "packets-past-the-end",
                          "its last packet runs " + std::to_string(walk.overrun) +
                              " pixels past the image's end");
            if (walk.pixels < uint64_t(f.width) * f.height)
                addDamage(check, "truncated",
                          "truncated: its packets cover " + std::to_string(walk.pixels) + " of " +
                              std::to_string(uint64_t(f.width) * f.height) + " pixels" +
                              (f.hasFooter ? " before the TGA 2.0 parts at its end" : ""));
        }
        if (const uint64_t extra = trailingBytes(f, dataEnd); extra > 0)
            addDamage(check, "trailing-bytes",
                      std::to_string(extra) + " bytes after the pixel data that no part of the file accounts for");
    }

    // The load, as decode runs it, with every row converted and counted.
    Tally tally;
    tally.converter = converterFor(f, check->carrier, false);
    tally.row.assign(size_t(f.width) * 4, 0);
    tally.width = f.width;
    tally.height = f.height;
    tally.alpha = &check->alpha;
    if (f.height > 0 && f.width > 0) {
        const int32_t code =
            runFilterLoad(filter, path, f, 0, static_cast<int32_t>(f.height), &tallyRow, &tally);
        if (code == RESULT_NO_MEMORY) {
            *error = loadFailure(code, tally.delivered, f.height, f);
            return false;
        }
        const bool truncated = std::any_of(check->damage.begin(), check->damage.end(),
                                           [](const TgaDamage& d) { return d.kind == "truncated"; });
        if (code == RESULT_READ_FAILED && !truncated)
            addDamage(check, "truncated", loadFailure(code, tally.delivered, f.height, f));
        else if (code != RESULT_OK && code != RESULT_READ_FAILED)
            addDamage(check, "undecodable", loadFailure(code, tally.delivered, f.height, f));
    }
    check->rowsDecoded = tally.delivered;
    if (tally.outside > 0) addDamage(check, "indices-beyond-the-map", outsideMapWarning(tally.outside, f));
    check->shown = alphaVerdict(info.alpha, f, check->alpha);
    return true;
}
