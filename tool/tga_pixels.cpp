#include "tool/tga_pixels.h"

#include <algorithm>

#include "host/host_records.h"
#include "kernel/kernel.h"

void unpremultiplyPixels(uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = rgba + 4 * i;
        const uint32_t a = p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (p[c] * 255u + a / 2) / a));
    }
}

PixelConverter converterFor(const TgaFacts& facts, bool alpha, bool storedOrder) {
    PixelConverter c;
    c.pixelBytes = facts.pixelBytes();
    c.grey16 = facts.grey() && facts.pixelDepth == 16;
    c.alpha = alpha;
    c.mirror = facts.rightToLeft() && !storedOrder;
    c.firstColor = facts.mapped() ? facts.colorMapFirst : 0;
    return c;
}

void PixelConverter::takePalette(const uint8_t* bitmap) {
    palette = kernelBitmapPalette(bitmap);
    colorCount = std::min<uint32_t>(get32le(bitmap + BitmapDescriptor::colorCount), 256);
}
