/*
 * Picks the alpha bit count for a saved depth and patches it, with the row order, into the
 * descriptor byte of a finished file. The file is changed in place: one byte is read, merged and
 * written back, so its length and its other bytes stay the same. A failure of any step, the close
 * included, is reported through *error.
 */
#include "tool/tga/tga_descriptor_write.h"

#include <cstdio>

#include "tga/tga_format.h"
#include "tool/os/path_text.h"
#include "tool/os/platform.h"

namespace {

constexpr long kDescriptorOffset = 17;
constexpr uint8_t kAttributeMask = 0x0F;

}  // namespace

uint8_t attributeBitsFor(int depth, bool alpha) {
    if (!alpha) return 0;
    if (depth == 32) return 8;
    if (depth == 16) return 1;
    return 0;
}

bool setDescriptor(const std::string& path, uint8_t attributeBits, bool topFirst,
                   std::string* error) {
    // NUL, /dev/null: a device keeps nothing to be rewritten.
    if (platform::isCharacterDevice(path)) return true;
    std::FILE* file = openStream(path, "r+b");
    if (file == nullptr) {
        *error = "cannot set the descriptor: the written file cannot be opened";
        return false;
    }
    unsigned char descriptor = 0;
    bool done = std::fseek(file, kDescriptorOffset, SEEK_SET) == 0 &&
                std::fread(&descriptor, 1, 1, file) == 1;
    if (done) {
        // Bits 4, 6 and 7 survive this mask. With 0x10 read, 8 attribute bits and top first, the
        // byte becomes 0x10 | 0x08 | 0x20 = 0x38.
        const uint8_t keep = descriptor & ~(kAttributeMask | TGA_DESCRIPTOR_TOP_TO_BOTTOM);
        descriptor = static_cast<unsigned char>(keep | (attributeBits & kAttributeMask) |
                                                (topFirst ? TGA_DESCRIPTOR_TOP_TO_BOTTOM : 0));
        // A read followed by a write needs a seek between them.
        done = std::fseek(file, kDescriptorOffset, SEEK_SET) == 0 &&
               std::fwrite(&descriptor, 1, 1, file) == 1;
    }
    // Buffered output may fail only when it is flushed here, so the close counts as part of the
    // write.
    const bool closed = std::fclose(file) == 0;
    if (!done || !closed) {
        *error = "cannot set the descriptor of the written file";
        return false;
    }
    return true;
}
