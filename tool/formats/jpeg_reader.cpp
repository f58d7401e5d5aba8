// JPEG through libjpeg-turbo: colour straight to RGBA, grey as grey, and
// CMYK (Adobe's inverted kind included) converted here.

#include <algorithm>
#include <new>
#include <vector>

#include "tool/formats/checked_size.h"
#include "tool/formats/format_readers.h"
#include "tool/formats/jpeg_error.h"

#include <jerror.h>

namespace {

constexpr size_t kChunk = 64 * 1024;
// What the library may allocate for itself beyond our rows: progressive
// files keep every coefficient, which a hostile header can make huge.
constexpr long kLibraryMemory = 512L << 20;

struct Source {
    jpeg_source_mgr manager;
    ByteSource* bytes;
    JOCTET buffer[kChunk];
};

void initSource(j_decompress_ptr) {}

boolean fillBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    const size_t got = src->bytes->read(src->buffer, kChunk);
    // The file's end inside the image is damage, not a grey rest of the image.
    if (got == 0) ERREXIT(cinfo, JERR_INPUT_EOF);
    src->manager.next_input_byte = src->buffer;
    src->manager.bytes_in_buffer = got;
    return TRUE;
}

void skipData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    while (count > 0) {
        if (src->manager.bytes_in_buffer == 0) fillBuffer(cinfo);
        const size_t step = static_cast<size_t>(count) < src->manager.bytes_in_buffer
                                ? static_cast<size_t>(count)
                                : src->manager.bytes_in_buffer;
        src->manager.next_input_byte += step;
        src->manager.bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

void termSource(j_decompress_ptr) {}

std::string reason(const JpegError& err) {
    return std::string("not a JPEG file libjpeg reads: ") + err.message;
}

class JpegReader final : public ImageReader {
public:
    explicit JpegReader(std::unique_ptr<ByteSource> source) : bytes_(std::move(source)) {
        cinfo_.err = useJpegError(&err_);
    }
    ~JpegReader() override {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }

    bool open(std::string* error) {
        if (!start()) {
            *error = reason(err_);
            return false;
        }
        if (!imageSizeAcceptable(cinfo_.image_width, cinfo_.image_height, error)) return false;
        switch (cinfo_.jpeg_color_space) {
            case JCS_GRAYSCALE:
                cinfo_.out_color_space = JCS_GRAYSCALE;
                shape_.channels = 1;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                cinfo_.out_color_space = JCS_CMYK;
                shape_.channels = 3;
                break;
            default:
                cinfo_.out_color_space = JCS_EXT_RGBA;
                shape_.channels = 3;
                break;
        }
        if (!measure()) {
            *error = reason(err_);
            return false;
        }
        if (heldBytes_ > uint64_t(kLibraryMemory)) {
            // In whole MiB, rounded up, so that it is never said to be the limit.
            const uint64_t mib = heldBytes_ / (1 << 20) + (heldBytes_ % (1 << 20) != 0);
            *error = "not enough memory: a progressive JPEG is held whole as its coefficients, and those of " +
                     std::to_string(cinfo_.image_width) + " x " + std::to_string(cinfo_.image_height) +
                     " pixels take " + std::to_string(mib) + " MiB, past the " +
                     std::to_string(kLibraryMemory >> 20) + " MiB that libjpeg is given";
            return false;
        }
        shape_.width = cinfo_.output_width;
        shape_.height = cinfo_.output_height;
        try {
            scanline_.resize(size_t(cinfo_.output_width) * cinfo_.output_components);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for a row";
            return false;
        }
        return true;
    }

    const ImageShape& shape() const override { return shape_; }
    uint64_t heldBytes() const override { return heldBytes_; }

    bool readRow(uint8_t* rgba, std::string* error) override {
        // A file of several scans is read whole here, into the library's
        // coefficients, before its first row.
        if (!started_) {
            // Once only: after a failure the library refuses every call.
            started_ = true;
            if (!begin()) {
                *error = reason(err_);
                return false;
            }
        }
        if (!scan(rgba)) {
            *error = reason(err_);
            return false;
        }
        const uint32_t width = shape_.width;
        const uint8_t* in = scanline_.data();
        if (cinfo_.out_color_space == JCS_GRAYSCALE) {
            for (uint32_t x = 0; x < width; ++x, rgba += 4) {
                rgba[0] = rgba[1] = rgba[2] = in[x];
                rgba[3] = 255;
            }
        } else if (cinfo_.out_color_space == JCS_CMYK) {
            // Adobe writes CMYK inverted: 255 is no ink.
            const bool inverted = cinfo_.saw_Adobe_marker;
            for (uint32_t x = 0; x < width; ++x, in += 4, rgba += 4) {
                const unsigned k = inverted ? in[3] : 255u - in[3];
                for (int c = 0; c < 3; ++c) {
                    const unsigned v = inverted ? in[c] : 255u - in[c];
                    rgba[c] = static_cast<uint8_t>((v * k + 127) / 255);
                }
                rgba[3] = 255;
            }
        }
        return true;
    }

private:
    bool start() {
        if (setjmp(err_.jump)) return false;
        jpeg_create_decompress(&cinfo_);
        created_ = true;
        cinfo_.mem->max_memory_to_use = kLibraryMemory;
        source_.manager.init_source = initSource;
        source_.manager.fill_input_buffer = fillBuffer;
        source_.manager.skip_input_data = skipData;
        source_.manager.resync_to_restart = jpeg_resync_to_restart;
        source_.manager.term_source = termSource;
        source_.manager.bytes_in_buffer = 0;
        source_.manager.next_input_byte = nullptr;
        source_.bytes = bytes_.get();
        cinfo_.src = &source_.manager;
        jpeg_read_header(&cinfo_, TRUE);
        return true;
    }

    // The output's size, and what the library will hold for a file of
    // several scans (progressive ones): every coefficient of the picture,
    // two bytes each, in blocks of 64, up to what it is allowed.
    bool measure() {
        if (setjmp(err_.jump)) return false;
        jpeg_calc_output_dimensions(&cinfo_);
        if (!jpeg_has_multiple_scans(&cinfo_)) return true;
        uint64_t coefficients = 0;
        for (int c = 0; c < cinfo_.num_components; ++c) {
            const jpeg_component_info& comp = cinfo_.comp_info[c];
            uint64_t bytes = 0;
            if (!checkedProduct<uint64_t>({uint64_t(comp.width_in_blocks) + comp.h_samp_factor,
                                          uint64_t(comp.height_in_blocks) + comp.v_samp_factor,
                                          64 * sizeof(JCOEF)},
                                         &bytes) ||
                !checkedSum<uint64_t>({coefficients, bytes}, &coefficients)) {
                coefficients = UINT64_MAX;
                break;
            }
        }
        heldBytes_ = coefficients;
        return true;
    }

    bool begin() {
        if (setjmp(err_.jump)) return false;
        jpeg_start_decompress(&cinfo_);
        return true;
    }

    // Colour lands straight in the caller's row; grey and CMYK in ours.
    bool scan(uint8_t* rgba) {
        if (setjmp(err_.jump)) return false;
        JSAMPROW row = cinfo_.out_color_space == JCS_EXT_RGBA ? rgba : scanline_.data();
        if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) ERREXIT(&cinfo_, JERR_INPUT_EOF);
        return true;
    }

    std::unique_ptr<ByteSource> bytes_;
    jpeg_decompress_struct cinfo_{};
    JpegError err_{};
    Source source_{};
    bool created_ = false;
    bool started_ = false;
    uint64_t heldBytes_ = 0;
    ImageShape shape_;
    std::vector<uint8_t> scanline_;
};

}  // namespace

std::unique_ptr<ImageReader> openJpegReader(std::unique_ptr<ByteSource> source,
                                            std::string* error) {
    auto reader = std::make_unique<JpegReader>(std::move(source));
    if (!reader->open(error)) return nullptr;
    return reader;
}
