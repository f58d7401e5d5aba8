/*
 * Builds a TGA 2.0 extension area and footer in one buffer and appends both to a finished file.
 * The size measured before the append becomes the extension offset in the footer, so nothing may
 * be added to the file between the two steps. Software and date fall back to the tool's own and to
 * local time when the caller gives none. A device, or a file too large for a 32-bit offset, is
 * left unchanged and still counts as success.
 */
#include "tool/tga/tga_extension_write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "host/bytes.h"
#include "tga/tga_extension_layout.h"
#include "tool/os/path_text.h"
#include "tool/os/platform.h"
#include "tool/tga/tool_version.h"

namespace {

using namespace tga_extension;

// Text into a field of size bytes, cut to leave its terminating zero.
void putText(uint8_t* at, uint32_t size, const std::string& text) {
    // No zero is written here: the terminator comes from the memset in fillExtension, which must
    // run first. A text of 50 bytes for a field of 41 is cut to 40.
    std::memcpy(at, text.data(), std::min<size_t>(text.size(), size - 1));
}

bool anyOf(const uint16_t* values, int count) {
    for (int i = 0; i < count; ++i)
        if (values[i] != 0) return true;
    return false;
}

void fillExtension(uint8_t* e, bool withAlpha, const TgaExtension* fields) {
    const TgaExtension none;
    const TgaExtension& x = fields != nullptr ? *fields : none;
    // The colour correction, postage stamp and scan line offsets are not copied from fields and
    // stay zero: they are positions in the file the fields came from, and would point at unrelated
    // bytes in this one.
    std::memset(e, 0, kExtensionBytes);
    put16le(e + kExtensionSize, kExtensionBytes);
    putText(e + kAuthorName, kNameBytes, x.authorName);
    for (uint32_t i = 0; i < 4; ++i)
        putText(e + kComments + i * kCommentLineBytes, kCommentLineBytes, x.comments[i]);
    putText(e + kJobName, kNameBytes, x.jobName);
    for (int i = 0; i < 3; ++i) put16le(e + kJobTime + 2 * i, x.jobTime[i]);
    // Name, version and letter are taken as a set, so a version given without a name is dropped
    // for the tool's own.
    if (!x.softwareId.empty()) {
        putText(e + kSoftwareId, kNameBytes, x.softwareId);
        put16le(e + kSoftwareVersion, x.softwareVersion);
        e[kSoftwareVersion + 2] = static_cast<uint8_t>(x.softwareLetter);
    } else {
        putText(e + kSoftwareId, kNameBytes, kToolName);
        put16le(e + kSoftwareVersion, kToolVersionTimes100);
        e[kSoftwareVersion + 2] = ' ';
    }
    if (anyOf(x.stamp, 6)) {
        for (int i = 0; i < 6; ++i) put16le(e + kStamp + 2 * i, x.stamp[i]);
    } else {
        // tm counts months from 0 and years from 1900: March 2024 arrives as 2 and 124 and is
        // stored as 3 and 2024.
        const std::tm t = platform::localNow();
        const int stamp[6] = {t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec};
        for (int i = 0; i < 6; ++i) put16le(e + kStamp + 2 * i, static_cast<uint16_t>(stamp[i]));
    }
    put32le(e + kKeyColor, x.keyColor);
    for (int i = 0; i < 2; ++i) {
        put16le(e + kAspect + 2 * i, x.aspect[i]);
        put16le(e + kGamma + 2 * i, x.gamma[i]);
    }
    e[kAttributesType] = withAlpha ? kAlpha : kNoAlpha;
}

}  // namespace

bool appendTgaExtension(const std::string& path, bool withAlpha, std::string* error, std::string* note,
                        const TgaExtension* fields) {
    // NUL, /dev/null: a device keeps nothing that an extension could follow.
    if (platform::isCharacterDevice(path)) return true;
    std::error_code ec;
    const auto size = std::filesystem::file_size(systemPathOf(path), ec);
    if (ec) {
        *error = "cannot add the extension area: the written file cannot be measured: " + ec.message();
        return false;
    }
    // Written as a subtraction from the 32-bit limit, so that the end of the extension area, not
    // just its start, stays within what an offset can express.
    if (size > UINT32_MAX - kExtensionBytes) {
        // The save has set the descriptor's attribute bits already.
        *note = "no TGA 2.0 extension area: the file is past the 4 GiB that its footer can point into";
        if (withAlpha) *note += "; the header's attribute bits tell the alpha";
        return true;
    }
    uint8_t bytes[kExtensionBytes + kFooterBytes];
    fillExtension(bytes, withAlpha, fields);
    uint8_t* footer = bytes + kExtensionBytes;
    put32le(footer + kFooterExtensionOffset, static_cast<uint32_t>(size));
    put32le(footer + kFooterDeveloperOffset, 0);
    std::memcpy(footer + kFooterSignature, kSignature, sizeof kSignature);

    std::FILE* file = openStream(path, "ab");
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
