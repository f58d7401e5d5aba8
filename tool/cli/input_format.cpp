/*
 * Reads up to 64 bytes from the start of an input and lets them name its format.
 */
#include "tool/cli/input_format.h"

#include "tool/os/file_io.h"

std::vector<uint8_t> headOf(const InputFile& input) {
    std::vector<uint8_t> head(64);
    // A short file gives fewer bytes and a failed read none, so callers must pass on the vector's
    // real size.
    const int64_t got = platform::readAt(input.fd(), head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
}

bool formatOfBytes(const std::string& path, ImageFormat* format) {
    InputFile input;
    std::string why;
    if (!input.open(path, &why)) return false;
    const std::vector<uint8_t> head = headOf(input);
    return formatFromBytes(head.data(), head.size(), format);
}

std::string notTgaWords(ImageFormat format) {
    return std::string("a ") + formatTitle(format) +
           " file, not TGA: encode (or convert) makes a TGA file of it";
}
