/*
 * Gathers what a TGA file declares about itself, without decoding pixels. readTgaFacts reads the
 * header, then the identification field, then looks for a footer at the end of the file;
 * tgaHeaderFacts covers the header alone. A footer and its extension area enter the facts only
 * after their checks pass, and damage found in them becomes a warning instead of an error.
 * pixelDataLimit relies on those checks when it uses the stored offsets.
 */
#include "tool/tga/tga_file_facts.h"

#include <cstdint>
#include <cstring>

#include "host/bytes.h"
#include "tga/tga_header.h"
#include "tga/tga_extension_layout.h"
#include "tool/os/file_io.h"

namespace {

bool readAt(int fd, uint64_t offset, uint8_t* bytes, uint32_t count) {
    return platform::readAt(fd, bytes, count, offset) == int64_t(count);
}

std::string textField(const uint8_t* bytes, uint32_t size) {
    const void* end = std::memchr(bytes, 0, size);
    // A field filled to its last byte without a zero is taken whole, and the search never runs
    // into the next field.
    const size_t length = end ? static_cast<const uint8_t*>(end) - bytes : size;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

TgaExtension parseExtension(const uint8_t* e) {
    using namespace tga_extension;
    TgaExtension x;
    x.authorName = textField(e + kAuthorName, kNameBytes);
    for (uint32_t i = 0; i < 4; ++i)
        x.comments[i] = textField(e + kComments + i * kCommentLineBytes, kCommentLineBytes);
    for (uint32_t i = 0; i < 6; ++i) x.stamp[i] = get16le(e + kStamp + 2 * i);
    x.jobName = textField(e + kJobName, kNameBytes);
    for (uint32_t i = 0; i < 3; ++i) x.jobTime[i] = get16le(e + kJobTime + 2 * i);
    x.softwareId = textField(e + kSoftwareId, kNameBytes);
    x.softwareVersion = get16le(e + kSoftwareVersion);
    x.softwareLetter = static_cast<char>(e[kSoftwareVersion + 2]);
    x.keyColor = get32le(e + kKeyColor);
    x.aspect[0] = get16le(e + kAspect);
    x.aspect[1] = get16le(e + kAspect + 2);
    x.gamma[0] = get16le(e + kGamma);
    x.gamma[1] = get16le(e + kGamma + 2);
    x.colorCorrectionOffset = get32le(e + kColorCorrectionOffset);
    x.postageStampOffset = get32le(e + kPostageStampOffset);
    x.scanLineOffset = get32le(e + kScanLineOffset);
    x.attributesType = e[kAttributesType];
    return x;
}

// Reads the footer and, when it points to one, the extension area. Damage
// of either is a warning, and the file is then taken as one without them.
void readFooter(int file, TgaFacts* facts) {
    using namespace tga_extension;
    const uint64_t size = facts->fileBytes;
    uint8_t footer[kFooterBytes];
    // Header and footer must fit without overlapping, 18 + 26 = 44 bytes at least, which also
    // keeps the subtraction from wrapping. A shorter file simply has no footer and draws no
    // warning.
    if (size < TGA_HEADER_SIZE + kFooterBytes || !readAt(file, size - kFooterBytes, footer, kFooterBytes)) return;
    if (std::memcmp(footer + kFooterSignature, kSignature, sizeof kSignature) != 0) return;

    const uint64_t footerStart = size - kFooterBytes;
    const uint32_t extension = get32le(footer + kFooterExtensionOffset);
    const uint32_t developer = get32le(footer + kFooterDeveloperOffset);
    auto damaged = [&](const std::string& why) {
        facts->warnings.push_back("damaged TGA 2.0 footer: " + why +
                                  "; read as a file without footer and extension area");
    };
    // Zero means no directory. Any other offset must leave room for the two-byte tag count that
    // opens the directory; the 64-bit sum keeps an offset near 4 GiB from wrapping past the test.
    if (developer != 0 && (developer < TGA_HEADER_SIZE || uint64_t(developer) + 2 > footerStart)) {
        damaged("its developer directory offset " + std::to_string(developer) +
                " lies outside the file");
        return;
    }
    // The whole area must end by the start of the footer. In a file of 1000 bytes the footer
    // starts at 974, so an area of 495 bytes may begin at 479 at the latest.
    if (extension != 0 && (extension < TGA_HEADER_SIZE || uint64_t(extension) + kExtensionBytes > footerStart)) {
        damaged("its extension area offset " + std::to_string(extension) +
                " lies outside the file");
        return;
    }
    uint8_t area[kExtensionBytes];
    if (extension != 0) {
        if (!readAt(file, extension, area, kExtensionBytes)) {
            damaged("its extension area cannot be read");
            return;
        }
        const uint16_t declared = get16le(area + kExtensionSize);
        // Two declared sizes are accepted, but kExtensionBytes are read and parsed whichever of
        // them the area states.
        if (declared != kExtensionBytes && declared != kMiscountedExtensionBytes) {
            damaged("its extension area declares " + std::to_string(declared) + " bytes, not " +
                    std::to_string(kExtensionBytes));
            return;
        }
    }
    // Nothing but warnings is stored before this point, so each early return leaves hasFooter
    // false and both offsets zero, and pixelDataLimit then gives the end of the file.
    facts->hasFooter = true;
    facts->extensionOffset = extension;
    facts->developerOffset = developer;
    if (extension != 0) facts->extension = parseExtension(area);
}

}  // namespace

uint32_t TgaFacts::colorMapBytes() const {
    // Type 1 counts whatever the image type, so a palette carried by a true-colour file is still
    // stepped over when the pixel start is worked out.
    const bool hasMap = colorMapType == 1 || (mapped() && colorMapType == 0 && colorMapLength != 0);
    return hasMap ? colorMapLength * colorMapEntryBytesOf(colorMapEntrySize) : 0;
}

uint64_t TgaFacts::pixelDataLimit() const {
    if (!hasFooter) return fileBytes;
    uint64_t limit = fileBytes - tga_extension::kFooterBytes;
    // An absent part has offset 0, which lies before the pixel start and is passed over. With 1000
    // bytes, an extension area at 479 and no developer directory, the limit drops from 974 to 479.
    for (const uint64_t part : {uint64_t(extensionOffset), uint64_t(developerOffset)})
        if (part >= pixelDataStart() && part < limit) limit = part;
    return limit;
}

TgaFacts tgaHeaderFacts(const uint8_t* h, uint64_t fileBytes) {
    TgaFacts f;
    f.fileBytes = fileBytes;
    // Set without comparing fileBytes: the caller must supply TGA_HEADER_SIZE readable bytes at h.
    f.wholeHeader = true;
    const TgaHeader header = parseTgaHeader(h);
    f.idLength = header.idLength;
    f.colorMapType = header.colorMapType;
    f.imageType = header.imageType;
    f.colorMapFirst = header.colorMapFirst;
    f.colorMapLength = header.colorMapLength;
    f.colorMapEntrySize = header.colorMapEntrySize;
    f.width = header.width;
    f.height = header.height;
    f.pixelDepth = header.pixelDepth;
    f.descriptor = header.imageDescriptor;
    return f;
}

TgaFacts readTgaFacts(int file, uint64_t fileBytes) {
    uint8_t h[TGA_HEADER_SIZE] = {};
    if (fileBytes < TGA_HEADER_SIZE || !readAt(file, 0, h, TGA_HEADER_SIZE)) {
        // Only the size is known here; wholeHeader stays false, which headerRefusal turns into a
        // refusal.
        TgaFacts f;
        f.fileBytes = fileBytes;
        return f;
    }
    TgaFacts f = tgaHeaderFacts(h, fileBytes);
    // The identification field follows the header.
    if (f.idLength > 0 && fileBytes >= uint64_t(TGA_HEADER_SIZE) + f.idLength) {
        // An 8-bit length cannot exceed this buffer. If the read fails, idField stays empty and
        // the remaining facts are still gathered.
        uint8_t id[255];
        if (readAt(file, TGA_HEADER_SIZE, id, f.idLength))
            f.idField.assign(reinterpret_cast<const char*>(id), f.idLength);
    }
    readFooter(file, &f);
    return f;
}

const char* originName(const TgaFacts& facts) {
    if (facts.topFirst()) return facts.rightToLeft() ? "top-right" : "top-left";
    return facts.rightToLeft() ? "bottom-right" : "bottom-left";
}
