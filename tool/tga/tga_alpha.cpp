#include "tool/tga/tga_alpha.h"

#include "tga/tga_extension_layout.h"

bool hasAlphaCarrier(const TgaFacts& f) {
    if (f.mapped()) return f.colorMapEntrySize == 32;
    if (f.grey()) return f.pixelDepth == 16;
    return f.pixelDepth == 32 || f.pixelDepth == 16;
}

AlphaRule alphaRuleFor(const TgaFacts& f) {
    if (!hasAlphaCarrier(f)) return {AlphaKind::none, "the pixels have no alpha"};
    if (f.extension && f.extension->attributesType <= tga_extension::kPremultipliedAlpha) {
        switch (f.extension->attributesType) {
            case tga_extension::kAlpha:
                return {AlphaKind::straight, "extension area: attributes type 3"};
            case tga_extension::kPremultipliedAlpha:
                return {AlphaKind::premultiplied, "extension area: attributes type 4"};
            default:
                return {AlphaKind::none, "extension area: attributes type 0, 1 or 2"};
        }
    }
    const bool bit15 = !f.mapped() && !f.grey() && f.pixelDepth == 16;
    if (bit15 && f.attributeBits() == 0)
        return {AlphaKind::none, "16-bit colour with attribute bits 0"};
    return {AlphaKind::straight, bit15 ? "16-bit colour with attribute bits 1 or more"
                                       : "an alpha byte in every pixel"};
}

const char* alphaName(AlphaKind kind) {
    switch (kind) {
        case AlphaKind::straight: return "straight";
        case AlphaKind::premultiplied: return "premultiplied";
        default: return "none";
    }
}
