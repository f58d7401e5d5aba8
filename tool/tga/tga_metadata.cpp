#include "tool/tga/tga_metadata.h"

#include <cmath>
#include <vector>

#include "tga/tga_extension_layout.h"

namespace {

constexpr uint32_t kCommentLines = 4;
constexpr size_t kCommentLineBytes = tga_extension::kCommentLineBytes - 1;
constexpr uint32_t kLargestTerm = 65535;  // of a ratio's 16-bit numerator or denominator
constexpr double kPngGammaScale = 100000.0;

// The simplest ratio of two 16-bit terms that good() accepts for value,
// from its continued fraction; the nearest such ratio when none is
// accepted; 0/0 for a value out of their reach.
template <typename Good>
void asRatio(double value, uint16_t ratio[2], Good good) {
    ratio[0] = ratio[1] = 0;
    if (!(value > 0) || value > kLargestTerm || value < 1.0 / kLargestTerm) return;
    uint64_t h0 = 1, k0 = 0, h1 = 0, k1 = 1;  // the last two convergents
    double rest = value;
    for (int step = 0; step < 64; ++step) {
        const double whole = std::floor(rest);
        const uint64_t a = static_cast<uint64_t>(whole);
        const uint64_t h = a * h0 + h1, k = a * k0 + k1;
        if (h > kLargestTerm || k > kLargestTerm) break;
        ratio[0] = static_cast<uint16_t>(h);
        ratio[1] = static_cast<uint16_t>(k);
        if (good(uint32_t(h), uint32_t(k)) || rest == whole) break;
        h1 = h0, k1 = k0, h0 = h, k0 = k;
        rest = 1.0 / (rest - whole);
    }
}

// The pieces of 80 bytes or fewer that each line of text makes.
std::vector<std::string> pieces(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        do {
            out.push_back(line.substr(0, kCommentLineBytes));
            line.erase(0, kCommentLineBytes);
        } while (!line.empty());
        start = end + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace

TgaMetadata metadataToCarry(const TgaFacts& facts) {
    TgaMetadata m;
    m.id = facts.idField;
    if (facts.extension) m.fields = *facts.extension;
    return m;
}

ImageMetadata imageMetadataOf(const TgaFacts& facts) {
    ImageMetadata m;
    if (!facts.extension) return m;
    const TgaExtension& x = *facts.extension;
    m.author = x.authorName;
    size_t lines = 0;
    for (uint32_t i = 0; i < kCommentLines; ++i)
        if (!x.comments[i].empty()) lines = i + 1;
    for (size_t i = 0; i < lines; ++i) m.comment += (i ? "\n" : "") + x.comments[i];
    if (x.gamma[0] != 0 && x.gamma[1] != 0)
        m.gamma = static_cast<uint32_t>(std::lround(kPngGammaScale * x.gamma[1] / x.gamma[0]));
    // The ratio is a pixel's width to its height; pHYs counts pixels a
    // unit, so the narrower the pixel, the more of them across.
    if (x.aspect[0] != 0 && x.aspect[1] != 0) {
        m.pixelsPerUnitX = x.aspect[1];
        m.pixelsPerUnitY = x.aspect[0];
    }
    return m;
}

bool commentLines(const std::string& text, std::string lines[4]) {
    const std::vector<std::string> all = pieces(text);
    for (uint32_t i = 0; i < kCommentLines; ++i) lines[i] = i < all.size() ? all[i] : "";
    return all.size() <= kCommentLines;
}

TgaExtension extensionFieldsOf(const ImageMetadata& m, std::string* cut) {
    TgaExtension x;
    std::string lost;
    x.authorName = m.author.substr(0, kAuthorBytes);
    if (m.author.size() > kAuthorBytes) lost = "the author cut to 40 bytes";
    std::string text = m.comment;
    if (!m.description.empty()) text += (text.empty() ? "" : "\n") + m.description;
    if (!commentLines(text, x.comments))
        lost += std::string(lost.empty() ? "" : ", ") + "the comment and description cut to 4 lines of 80 bytes";
    // Gamma as PNG gives it to five places: the first ratio that gives it back.
    if (m.gamma != 0)
        asRatio(kPngGammaScale / m.gamma, x.gamma, [&](uint32_t num, uint32_t den) {
            return std::lround(kPngGammaScale * den / num) == long(m.gamma);
        });
    if (m.pixelsPerUnitX != 0 && m.pixelsPerUnitY != 0)
        asRatio(double(m.pixelsPerUnitY) / m.pixelsPerUnitX, x.aspect, [&](uint32_t num, uint32_t den) {
            return uint64_t(num) * m.pixelsPerUnitX == uint64_t(den) * m.pixelsPerUnitY;
        });
    if (cut != nullptr) *cut = lost;
    return x;
}
