/*
 * Decides whether a TGA picture has alpha, in two stages. alphaRuleFor weighs the mode, the
 * extension area and the attribute bits before pixels are seen, and may leave a doubt.
 * AlphaContent then gathers the alpha range row by row until alphaSettled says more rows cannot
 * change the outcome, and alphaVerdict joins rule and range into a yes or no with a note where
 * they disagree.
 */
#include "tool/tga/tga_alpha.h"

#include "tga/tga_extension_layout.h"

namespace {

using tga_extension::kAlpha;
using tga_extension::kPremultipliedAlpha;

// Colour-mapped and grey files are left out because their 16 bits are not laid out as 5-5-5 colour
// with a spare bit.
bool bitFifteen(const TgaFacts& f) {
    return !f.mapped() && !f.grey() && f.pixelDepth == 16;
}

// The kind of alpha the extension area gives, where it says there is some.
AlphaKind statedKind(const TgaFacts& f) {
    // Anything but type 4 counts as straight, including a file with no extension area.
    const bool premultiplied = f.extension && f.extension->attributesType == kPremultipliedAlpha;
    return premultiplied ? AlphaKind::premultiplied : AlphaKind::straight;
}

// Dereferences f.extension, so callers must know that it is there; keptIfVaries arises only with
// one, and the droppedIfVaries branch tests for it.
std::string attributesWords(const TgaFacts& f) {
    return "the extension area's attributes type " + std::to_string(f.extension->attributesType);
}

std::string bitsWords(const TgaFacts& f) {
    return "attribute bits " + std::to_string(f.attributeBits());
}

}  // namespace

void AlphaContent::look(const uint8_t* rgba, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t a = rgba[4 * x + 3];
        // low starts at 255 and high at 0, so the first pixel sets the true range whatever its
        // value.
        if (a < low) low = a;
        if (a > high) high = a;
        onlyExtremes = onlyExtremes && (a == 0 || a == 255);
    }
    pixels += width;
}

const char* AlphaContent::name() const {
    if (pixels == 0 || (low == 255 && high == 255)) return "opaque";
    // Tested before the uniform case, which would otherwise claim an alpha of 0 throughout. A
    // constant 128 is uniform; a mix of 0 and 255 is one-bit.
    if (high == 0) return "zero";
    if (low == high) return "uniform";
    return onlyExtremes ? "one-bit" : "varying";
}

bool hasAlphaCarrier(const TgaFacts& f) {
    if (f.mapped()) return f.colorMapEntrySize == 32;
    if (f.grey()) return f.pixelDepth == 16;
    return f.pixelDepth == 32 || f.pixelDepth == 16;
}

AlphaRule alphaRuleFor(const TgaFacts& f, AlphaMode mode) {
    if (!hasAlphaCarrier(f)) return {AlphaKind::none, "the pixels have no alpha"};
    if (mode == AlphaMode::ignore) return {AlphaKind::none, "--alpha ignore"};
    if (mode == AlphaMode::keep)
        return {statedKind(f), "--alpha keep: as stored", AlphaDoubt::forced};
    // An attributes type above 4 is passed over, and the file is judged as if it had no extension
    // area.
    if (f.extension && f.extension->attributesType <= kPremultipliedAlpha) {
        switch (f.extension->attributesType) {
            case kAlpha: return {AlphaKind::straight, "extension area: attributes type 3"};
            case kPremultipliedAlpha:
                return {AlphaKind::premultiplied, "extension area: attributes type 4"};
            default:
                if (f.attributeBits() > 0)
                    return {AlphaKind::straight,
                            "extension area: attributes type 0, 1 or 2, but attribute bits 1 or "
                            "more: kept where it varies",
                            AlphaDoubt::keptIfVaries};
                return {AlphaKind::none, "extension area: attributes type 0, 1 or 2",
                        AlphaDoubt::droppedIfVaries};
        }
    }
    if (bitFifteen(f) && f.attributeBits() == 0)
        return {AlphaKind::none, "16-bit colour with attribute bits 0", AlphaDoubt::droppedIfVaries};
    return {AlphaKind::straight, bitFifteen(f) ? "16-bit colour with attribute bits 1 or more"
                                               : "an alpha byte in every pixel"};
}

bool alphaSettled(const AlphaRule& rule, const AlphaContent& seen) {
    if (!rule.needsLook()) return true;
    // Without a doubt only an alpha of 0 everywhere could change the verdict, so one nonzero value
    // ends the look. The other doubts need two different values.
    if (rule.doubt == AlphaDoubt::none) return seen.high != 0;
    return seen.varies();
}

AlphaVerdict alphaVerdict(const AlphaRule& rule, const TgaFacts& f, const AlphaContent& seen) {
    switch (rule.doubt) {
        case AlphaDoubt::forced: return {true, ""};
        case AlphaDoubt::keptIfVaries:
            if (!seen.varies()) return {false, ""};
            return {true, attributesWords(f) + " says it has no alpha, but its " + bitsWords(f) +
                              " say it has, and its alpha varies: kept (--alpha ignore drops it)"};
        case AlphaDoubt::droppedIfVaries: {
            if (!seen.varies()) return {false, ""};
            const std::string denial =
                f.extension ? "its " + bitsWords(f) + " and " + attributesWords(f) + " say"
                            : "its " + bitsWords(f) + " say";
            return {false, "its alpha varies, but " + denial +
                               " it has none: shown opaque (--alpha keep keeps it)"};
        }
        case AlphaDoubt::none: break;
    }
    if (rule.kind == AlphaKind::none) return {false, ""};
    // Reached only when the rule grants alpha; honouring a channel of zeros would make the whole
    // picture invisible.
    if (seen.high == 0)
        return {false, "its alpha channel is 0 in every pixel: taken as unused, the image is opaque"};
    return {true, ""};
}

const char* alphaName(AlphaKind kind) {
    switch (kind) {
        case AlphaKind::straight: return "straight";
        case AlphaKind::premultiplied: return "premultiplied";
        default: return "none";
    }
}

// An unknown name leaves *mode untouched.
bool alphaModeFromName(const std::string& name, AlphaMode* mode) {
    if (name == "auto") *mode = AlphaMode::automatic;
    else if (name == "keep") *mode = AlphaMode::keep;
    else if (name == "ignore") *mode = AlphaMode::ignore;
    else return false;
    return true;
}
