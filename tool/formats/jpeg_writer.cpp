// JPEG through libjpeg-turbo at the quality asked for: grey images as grey,
// the rest as colour; alpha is not kept, JPEG has none.

#include <new>
#include <vector>

#include "tool/formats/format_writers.h"
#include "tool/formats/jpeg_error.h"

#include <jerror.h>

namespace {

constexpr size_t kChunk = 64 * 1024;

// The library knows only the manager; it has to stay the first member so that the callbacks can
// cast cinfo->dest back to the whole struct.
struct Destination {
    jpeg_destination_mgr manager;
    ByteSink* sink;
    JOCTET buffer[kChunk];
};

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = kChunk;
}

boolean emptyBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // The library calls this with the buffer full but does not keep free_in_buffer current at that
    // moment, so the whole chunk is written whatever the count says.
    if (!dest->sink->write(dest->buffer, kChunk)) ERREXIT(cinfo, JERR_FILE_WRITE);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    // Only the filled part is left to write: with 60000 of the 65536 bytes free, 5536 go out.
    if (!dest->sink->write(dest->buffer, kChunk - dest->manager.free_in_buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

class JpegWriter final : public ImageWriter {
public:
    JpegWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape)
        : sink_(std::move(sink)), shape_(shape) {
        cinfo_.err = useJpegError(&err_);
    }
    ~JpegWriter() override {
        // created_ is false when open returned before start, and then there is no compressor to
        // destroy.
        if (created_) jpeg_destroy_compress(&cinfo_);
    }

    bool open(const WriteOptions& options, std::string* error) {
        if (shape_.width > JPEG_MAX_DIMENSION || shape_.height > JPEG_MAX_DIMENSION) {
            *error = "JPEG holds at most " + std::to_string(JPEG_MAX_DIMENSION) + " x " +
                     std::to_string(JPEG_MAX_DIMENSION) + " pixels";
            return false;
        }
        // One channel is grey and two are grey with alpha, so both take the single-component path.
        grey_ = shape_.channels <= 2;
        try {
            if (grey_) grey_row_.resize(shape_.width);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory";
            return false;
        }
        return start(options.jpegQuality) || fail(error);
    }

    bool writeRow(const uint8_t* rgba, std::string* error) override {
        if (grey_) {
            // Rows arrive as RGBA even for grey images, with the grey value repeated in red, green
            // and blue, so red alone is taken: pixel 2 comes from byte 8.
            for (uint32_t x = 0; x < shape_.width; ++x) grey_row_[x] = rgba[4 * x];
            rgba = grey_row_.data();
        }
        return put(rgba) || fail(error);
    }

    bool finish(std::string* error) override { return end() || fail(error); }

private:
    // The sink's own reason goes first, because a failed write reaches err_ only as libjpeg's
    // general write error.
    bool fail(std::string* error) {
        *error = sink_->failed() ? "cannot be written: " + sink_->why()
                                 : std::string("libjpeg cannot write it: ") + err_.message;
        return false;
    }

    // jpeg_create_compress clears the struct apart from err, so the destination and the image's
    // fields are set after it. jpeg_set_defaults reads in_color_space and resets the quality
    // tables, so it stands between the colour space and the quality. jpeg_start_compress comes
    // last and calls initDestination.
    bool start(int quality) {
        if (setjmp(err_.jump)) return false;
        jpeg_create_compress(&cinfo_);
        created_ = true;
        dest_.manager.init_destination = initDestination;
        dest_.manager.empty_output_buffer = emptyBuffer;
        dest_.manager.term_destination = termDestination;
        dest_.sink = sink_.get();
        cinfo_.dest = &dest_.manager;
        cinfo_.image_width = shape_.width;
        cinfo_.image_height = shape_.height;
        cinfo_.input_components = grey_ ? 1 : 4;
        // The fourth byte is declared as padding, so the caller's RGBA rows pass unconverted and
        // their alpha is ignored.
        cinfo_.in_color_space = grey_ ? JCS_GRAYSCALE : JCS_EXT_RGBX;
        jpeg_set_defaults(&cinfo_);
        jpeg_set_quality(&cinfo_, quality, TRUE);
        jpeg_start_compress(&cinfo_, TRUE);
        return true;
    }

    bool put(const uint8_t* row) {
        if (setjmp(err_.jump)) return false;
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        jpeg_write_scanlines(&cinfo_, rows, 1);
        return true;
    }

    // Finishing flushes the last bytes through termDestination, and libjpeg raises an error here
    // if fewer rows than image_height were put.
    bool end() {
        if (setjmp(err_.jump)) return false;
        jpeg_finish_compress(&cinfo_);
        return !sink_->failed();
    }

    std::unique_ptr<ByteSink> sink_;
    ImageShape shape_;
    jpeg_compress_struct cinfo_{};
    JpegError err_{};
    Destination dest_{};
    bool created_ = false;
    bool grey_ = false;
    std::vector<uint8_t> grey_row_;
};

}  // namespace

std::unique_ptr<ImageWriter> openJpegWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                            const WriteOptions& options, std::string* error) {
    auto writer = std::make_unique<JpegWriter>(std::move(sink), shape);
    if (!writer->open(options, error)) return nullptr;
    return writer;
}
