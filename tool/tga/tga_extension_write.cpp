#include "tool/tga/tga_extension_write.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/windows_paths.h"
#include "host/bytes.h"
#include "tga/tga_extension_layout.h"
#include "tool/os/path_text.h"
#include "tool/os/platform.h"
#include "tool/tga/tool_version.h"

namespace {

using namespace tga_extension;

// The header's pixel depth, followed by its image descriptor.
constexpr long kHeaderDepth = 16;

void fillExtension(uint8_t* e, bool withAlpha) {
    std::memset(e, 0, kExtensionBytes);
    put16le(e + kExtensionSize, kExtensionBytes);
    std::memcpy(e + kSoftwareId, kToolName, std::strlen(kToolName));
    put16le(e + kSoftwareVersion, kToolVersionTimes100);
    e[kSoftwareVersion + 2] = ' ';
    const std::tm t = platform::localNow();
    const int stamp[6] = {t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec};
    for (int i = 0; i < 6; ++i) put16le(e + kStamp + 2 * i, static_cast<uint16_t>(stamp[i]));
    e[kAttributesType] = withAlpha ? kAlpha : kNoAlpha;
}

// Past the footer's reach the alpha is told in the header: the attribute
// bits of the descriptor, as files without an extension area tell it.
bool markAlphaInHeader(const std::string& path, std::string* error) {
#if defined(_WIN32)
    std::FILE* file = _wfopen(winpath::systemPath(path).c_str(), L"r+b");
#else
    std::FILE* file = std::fopen(path.c_str(), "r+b");
#endif
    uint8_t depthAndDescriptor[2];
    bool done = file != nullptr && std::fseek(file, kHeaderDepth, SEEK_SET) == 0 &&
                std::fread(depthAndDescriptor, 1, 2, file) == 2;
    if (done) {
        const uint8_t bits = depthAndDescriptor[0] == 16 ? 1 : depthAndDescriptor[0] == 32 ? 8 : 0;
        depthAndDescriptor[1] = static_cast<uint8_t>((depthAndDescriptor[1] & 0xF0) | bits);
        done = std::fseek(file, kHeaderDepth + 1, SEEK_SET) == 0 &&
               std::fwrite(depthAndDescriptor + 1, 1, 1, file) == 1;
    }
    if (file != nullptr && std::fclose(file) != 0) done = false;
    if (!done) *error = "cannot mark the alpha in the written file's header";
    return done;
}

}  // namespace

bool appendTgaExtension(const std::string& path, bool withAlpha, std::string* error, std::string* note) {
    // NUL, /dev/null: a device keeps nothing that an extension could follow.
    if (platform::isCharacterDevice(path)) return true;
    std::error_code ec;
    const auto size = std::filesystem::file_size(systemPathOf(path), ec);
    if (ec) {
        *error = "cannot add the extension area: the written file cannot be measured: " + ec.message();
        return false;
    }
    if (size > UINT32_MAX - kExtensionBytes) {
        *note = "no TGA 2.0 extension area: the file is past the 4 GiB that its footer can point into";
        if (!withAlpha) return true;
        *note += "; the header's attribute bits tell the alpha";
        return markAlphaInHeader(path, error);
    }
    uint8_t bytes[kExtensionBytes + kFooterBytes];
    fillExtension(bytes, withAlpha);
    uint8_t* footer = bytes + kExtensionBytes;
    put32le(footer + kFooterExtensionOffset, static_cast<uint32_t>(size));
    put32le(footer + kFooterDeveloperOffset, 0);
    std::memcpy(footer + kFooterSignature, kSignature, sizeof kSignature);

#if defined(_WIN32)
    std::FILE* file = _wfopen(winpath::systemPath(path).c_str(), L"ab");
#else
    std::FILE* file = std::fopen(path.c_str(), "ab");
#endif
    if (file == nullptr) {
        *error = "cannot add the extension area: the written file cannot be opened";
        return false;
    }
    const bool written = std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = "writing the extension area stopped part way; the disk may be full";
        return false;
    }
    return true;
}
