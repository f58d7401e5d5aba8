/*
 * Reads the first bytes of a file to tell its format by content, whatever its name says.
 */
#include "tool/input_format.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

std::vector<uint8_t> headOf(const InputFile& input) {
    std::vector<uint8_t> head(64);
#if defined(_WIN32)
    const int got = _read(input.fd(), head.data(), static_cast<unsigned>(head.size()));
    // _read moved the file position, so it goes back to the start for later readers; pread leaves
    // it alone.
    _lseek(input.fd(), 0, SEEK_SET);
#else
    const ssize_t got = pread(input.fd(), head.data(), head.size(), 0);
#endif
    // A failed read and an empty file both give an empty head.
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
