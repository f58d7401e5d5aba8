/*
 * Turns an image's metadata into PNG chunks, texts first, then gamma, then pixel proportions.
 * Empty or zero fields produce no chunk, and the first failed write ends the work with false.
 */
#include "tool/formats/png_metadata.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "tool/formats/png_chunks.h"

namespace {

bool isAscii(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = json::utf8SequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void putBig32(std::vector<uint8_t>& out, uint32_t v) {
    // Highest byte first: 45455 is stored as 0, 0, 177, 143.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// tEXt holds Latin-1; text that is UTF-8 beyond ASCII goes in iTXt, which
// has a compression flag, a method, and an empty language and translated
// keyword before it.
bool writeText(ByteSink* sink, const char* keyword, const std::string& text) {
    if (text.empty()) return true;
    // Bytes beyond ASCII that are not valid UTF-8 stay in tEXt unchanged, since iTXt must hold
    // UTF-8.
    const bool international = !isAscii(text) && isUtf8(text);
    std::vector<uint8_t> data(keyword, keyword + std::char_traits<char>::length(keyword));
    data.push_back(0);
    // Four zeros: flag for uncompressed, method, then the terminators of the empty language and
    // the empty translated keyword.
    if (international) data.insert(data.end(), {0, 0, 0, 0});
    data.insert(data.end(), text.begin(), text.end());
    return writePngChunk(sink, international ? "iTXt" : "tEXt", data.data(), data.size());
}

}  // namespace

bool writePngMetadata(ByteSink* sink, const ImageMetadata& m) {
    if (!writeText(sink, "Author", m.author) || !writeText(sink, "Comment", m.comment) ||
        !writeText(sink, "Description", m.description))
        return false;
    if (m.gamma != 0) {
        std::vector<uint8_t> data;
        putBig32(data, m.gamma);
        if (!writePngChunk(sink, "gAMA", data.data(), data.size())) return false;
    }
    // Both must be set, because the chunk states a proportion as well as a density.
    if (m.pixelsPerUnitX != 0 && m.pixelsPerUnitY != 0) {
        std::vector<uint8_t> data;
        putBig32(data, m.pixelsPerUnitX);
        putBig32(data, m.pixelsPerUnitY);
        data.push_back(m.unitMetre ? 1 : 0);
        if (!writePngChunk(sink, "pHYs", data.data(), data.size())) return false;
    }
    return true;
}
