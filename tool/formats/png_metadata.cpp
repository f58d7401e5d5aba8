#include "tool/formats/png_metadata.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/json_text.h"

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

}  // namespace

int setPngMetadata(spng_ctx* ctx, const ImageMetadata& m) {
    // libspng keeps the pointers it is given until the chunks are written:
    // the text is the caller's, which outlives the encoder; the empty
    // language tag and translated keyword are this.
    static char empty[1] = {0};
    std::vector<spng_text> texts;
    auto add = [&](const char* keyword, const std::string& value) {
        if (value.empty()) return;
        spng_text t{};
        std::strncpy(t.keyword, keyword, sizeof t.keyword - 1);
        // tEXt holds Latin-1; text that is UTF-8 beyond ASCII goes in iTXt.
        t.type = isAscii(value) || !isUtf8(value) ? SPNG_TEXT : SPNG_ITXT;
        t.language_tag = empty;
        t.translated_keyword = empty;
        t.length = value.size();
        // Taken as mutable, never changed.
        t.text = const_cast<char*>(value.c_str());
        texts.push_back(t);
    };
    add("Author", m.author);
    add("Comment", m.comment);
    add("Description", m.description);
    int code = 0;
    if (!texts.empty()) code = spng_set_text(ctx, texts.data(), static_cast<uint32_t>(texts.size()));
    if (code == 0 && m.gamma != 0) code = spng_set_gama_int(ctx, m.gamma);
    if (code == 0 && m.pixelsPerUnitX != 0 && m.pixelsPerUnitY != 0) {
        struct spng_phys phys {};
        phys.ppu_x = m.pixelsPerUnitX;
        phys.ppu_y = m.pixelsPerUnitY;
        phys.unit_specifier = m.unitMetre ? 1 : 0;
        code = spng_set_phys(ctx, &phys);
    }
    return code;
}
