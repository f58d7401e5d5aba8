/*
 * Opens image readers and judges the sizes that images declare. Both openImageReader overloads
 * wrap their input in a ByteSource and meet in openOn, which hands it to the opener in the
 * format's table row. The remaining functions check a picture's size against the limits or word an
 * error.
 */
#include "tool/formats/image_reader.h"

#include "tool/formats/checked_size.h"
#include "tool/formats/format_readers.h"

namespace {

// Rows stream from the readers, so only the sides are limited by default.
uint64_t largestImageBytes = UINT64_MAX;

// Keeps width * height * 4 inside 64 bits.
constexpr uint64_t kLargestSide = uint64_t(1) << 28;

std::string tooLargeToHold(uint64_t width, uint64_t height) {
    return "an image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than this tool holds in memory";
}

std::unique_ptr<ImageReader> openOn(std::unique_ptr<ByteSource> source, ImageFormat format,
                                    std::string* error) {
    // Checked before the format, so that an input that cannot be read is reported as such even
    // when the build lacks a reader for it.
    if (source->failed()) {
        *error = "cannot be read";
        return nullptr;
    }
    // Also keeps the call below from going through a null opener; TGA, whose row has none, is
    // turned away here.
    if (!formatIsReadable(format)) {
        *error = std::string(formatTitle(format)) + " files are not read by this build";
        return nullptr;
    }
    return formatRow(format).openReader(std::move(source), error);
}

}  // namespace

std::unique_ptr<ImageReader> openImageReader(int fd, ImageFormat format, std::string* error) {
    return openOn(std::make_unique<ByteSource>(fd), format, error);
}

std::unique_ptr<ImageReader> openImageReader(const uint8_t* data, size_t size, ImageFormat format,
                                             std::string* error) {
    return openOn(std::make_unique<ByteSource>(data, size), format, error);
}

bool imageSizeAcceptable(uint64_t width, uint64_t height, std::string* error) {
    if (width == 0 || height == 0) {
        *error = "the image has no pixels (" + std::to_string(width) + " x " +
                 std::to_string(height) + ")";
        return false;
    }
    uint64_t bytes = 0;
    // The sides are checked first, which bounds the product at 2^28 * 2^28 * 4 = 2^58 bytes.
    if (width > kLargestSide || height > kLargestSide ||
        !checkedProduct<uint64_t>({width, height, 4}, &bytes) || bytes > largestImageBytes) {
        *error = tooLargeToHold(width, height);
        return false;
    }
    return true;
}

bool wholePictureBytes(uint64_t width, uint64_t height, uint32_t bytesPerPixel, size_t* bytes,
                       std::string* error) {
    // Counted in size_t, the type of an allocation: 32768 x 32768 pixels of 4 bytes make 2^32, too
    // many where size_t has 32 bits.
    if (checkedProduct<size_t>({width, height, bytesPerPixel}, bytes)) return true;
    *error = tooLargeToHold(width, height);
    return false;
}

std::string endsEarly(uint64_t has, uint64_t needs) {
    return "the file ends after " + std::to_string(has) + " of the " + std::to_string(needs) +
           " bytes its header declares";
}

void setLargestImageBytes(uint64_t bytes) {
    // Applies to sizes checked from now on, for the whole process. The variable has no lock, so
    // set it before other threads open images.
    largestImageBytes = bytes;
}
