/*
 * Gives a finished TGA file an identification field by rewriting it in place. The bytes after the
 * header are shifted up by the field's length, then that length goes into the file's first byte
 * and the text into the gap. The shift has to come first, because the text lands on bytes that are
 * still needed until they have been moved. An empty id or a character device counts as success
 * with nothing written.
 */
#include "tool/tga/tga_id_write.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tga/tga_format.h"
#include "tool/os/path_text.h"
#include "tool/os/platform.h"

namespace {

constexpr size_t kMoveBytes = 64 * 1024;

bool seekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

uint64_t sizeOf(std::FILE* file) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return 0;
    return static_cast<uint64_t>(_ftelli64(file));
#else
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    return static_cast<uint64_t>(ftello(file));
#endif
}

// Copies from the tail down, so a write only covers bytes already moved. With from 18, end 100000
// and by 10, 65536 bytes go from 34464 to 34474, then 34446 go from 18 to 28.
bool moveUp(std::FILE* file, uint64_t from, uint64_t end, uint64_t by) {
    std::vector<uint8_t> buffer(kMoveBytes);
    while (end > from) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(kMoveBytes, end - from));
        end -= step;
        // The seek before the write also meets stdio's rule for switching from reading to writing
        // on one stream.
        if (!seekTo(file, end) || std::fread(buffer.data(), 1, step, file) != step ||
            !seekTo(file, end + by) || std::fwrite(buffer.data(), 1, step, file) != step)
            return false;
    }
    return true;
}

}  // namespace

bool insertIdField(const std::string& path, const std::string& id, std::string* error) {
    // NUL, /dev/null: a device keeps nothing to be moved.
    if (id.empty() || platform::isCharacterDevice(path)) return true;
    std::FILE* file = openStream(path, "r+b");
    if (file == nullptr) {
        *error = "cannot write the identification field: the written file cannot be opened";
        return false;
    }
    const uint64_t size = sizeOf(file);
    // One header byte holds the length, so a longer id is cut to 255 bytes.
    const auto length = static_cast<uint8_t>(std::min<size_t>(id.size(), 255));
    uint8_t first = 0;
    // A nonzero first byte means a field is already there, and the chain stops before anything
    // moves.
    bool done = size >= TGA_HEADER_SIZE && seekTo(file, 0) && std::fread(&first, 1, 1, file) == 1 &&
                first == 0 && moveUp(file, TGA_HEADER_SIZE, size, length) && seekTo(file, 0) &&
                std::fwrite(&length, 1, 1, file) == 1 && seekTo(file, TGA_HEADER_SIZE) &&
                std::fwrite(id.data(), 1, length, file) == length;
    // Closing flushes buffered writes, so a failure here counts too.
    if (std::fclose(file) != 0) done = false;
    if (!done) {
        *error = "writing the identification field stopped part way; the disk may be full";
        return false;
    }
    return true;
}
