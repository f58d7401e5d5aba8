// Arbitrary bytes through the host tool's input path, as encode takes a
// file not named as TGA: the format the bytes announce, that format's
// reader, the pixels converted and saved through fltSave at the depth and
// storage the input's last byte picks. A reader either refuses with a
// reason or delivers every row; a decoded image a TGA file can hold saves.
// Before that, the reader is opened as encode opens it, with no limit on
// the size its header declares, and its first rows read: whatever the
// header says, opening holds no more than the reader owns to, and rows
// come or fail with a reason.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "fuzz/harness.h"
#include "kernel/kernel.h"
#include "tool/tga/filter_module.h"
#include "tool/formats/image_reader.h"
#include "tool/rows/image_files.h"
#include "tool/tga/save_tga.h"

namespace {

// Images past this are refused as the tool refuses those past its memory:
// only the limit differs, and a fuzzer's input then stays quick.
constexpr uint64_t kLargestFuzzedImage = uint64_t(4) << 20;
constexpr uint64_t kLargestQuantized = 1u << 18;
constexpr uint32_t kLargestTgaSide = 65535;

const FilterModule& linkedFilter() {
    static FilterModule* filter = [] {
        auto* f = new FilterModule;
        f->useLinked(&fltInfo, &fltLoad, &fltSave);
        setLargestImageBytes(kLargestFuzzedImage);
        return f;
    }();
    return *filter;
}

// As encode streams a file: the reader opened on any declared size, then
// as many rows as a few megabytes of them, unless it holds more than that.
void streamFirstRows(const std::vector<uint8_t>& bytes) {
    ImageFormat format;
    if (!formatFromBytes(bytes.data(), bytes.size(), &format)) return;
    setLargestImageBytes(UINT64_MAX);
    std::string error;
    const std::unique_ptr<ImageReader> reader =
        openImageReader(bytes.data(), bytes.size(), format, &error);
    setLargestImageBytes(kLargestFuzzedImage);
    if (reader == nullptr) {
        fuzz::check(!error.empty(), "a reader that does not open says why");
        return;
    }
    const ImageShape& shape = reader->shape();
    fuzz::check(shape.width > 0 && shape.height > 0, "an opened reader has pixels");
    if (reader->heldBytes() > kLargestFuzzedImage) return;
    const uint64_t rowBytes = uint64_t(shape.width) * 4;
    const uint64_t rows = std::min<uint64_t>(shape.height, std::max<uint64_t>(1, kLargestFuzzedImage / rowBytes));
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint64_t y = 0; y < rows; ++y) {
        if (!reader->readRow(row.data(), &error)) {
            fuzz::check(!error.empty(), "a row that does not come says why");
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FilterModule& filter = linkedFilter();
    const std::vector<uint8_t> bytes(data, data + size);
    if (!looksLikeDecodableImage(bytes)) return 0;
    streamFirstRows(bytes);

    Image image;
    std::string error;
    if (!decodeImage(bytes, &image, &error)) {
        fuzz::check(!error.empty(), "a refused input comes with a reason");
        return 0;
    }
    fuzz::check(image.width > 0 && image.height > 0 && image.channels >= 1 && image.channels <= 4,
                "a decoded image has pixels and 1 to 4 channels");
    fuzz::check(image.rgba.size() == size_t(image.width) * image.height * 4,
                "a decoded image holds 4 bytes a pixel");

    // The quantizer of 8-bit saves costs far more than the rest of the path,
    // so one input in sixteen goes that way.
    const uint8_t pick = data[size - 1];
    static const int depths[3] = {0, 16, 24};
    SaveChoice choice;
    choice.depth = (pick & 15) == 15 ? 8 : depths[pick % 3];
    if (choice.depth == 0 || (choice.depth == 8 && uint64_t(image.width) * image.height > kLargestQuantized))
        choice.depth = defaultDepthFor(image);
    choice.runLength = (pick & 16) != 0;
    // The extension area is the tool's own step on the file on disk, after
    // the filter's save.
    choice.extension = false;

    const char* name = "mem:fuzz-tool-input.tga";
    kernelRemoveMemoryFile(name);
    const bool saved = saveTgaAt(filter, image, choice, name, name, nullptr, &error);
    const bool fits = image.width <= kLargestTgaSide && image.height <= kLargestTgaSide;
    if (fits && !saved) fuzz::fail("a decoded image that a TGA file holds did not save: " + error);
    if (saved) {
        bool exists = false;
        const fuzz::Bytes file = fuzz::memoryFile(name, &exists);
        fuzz::check(exists && file.size() > 18, "a saved image leaves a TGA file");
    }
    kernelRemoveMemoryFile(name);
    return 0;
}
