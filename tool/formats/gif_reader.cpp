// GIF through giflib: the first frame, placed on the logical screen, with
// the transparent index of the graphic control block that precedes it. The
// rows stream: the screen around the frame is transparent, and only an
// interlaced frame is held (its indices), since its rows come in passes.

#include <gif_lib.h>

#include <cstring>
#include <new>
#include <vector>

#include "tool/formats/checked_size.h"
#include "tool/formats/format_readers.h"

namespace {

constexpr uint64_t kLongestLzwString = 4096;

int readSource(GifFileType* gif, GifByteType* out, int length) {
    if (length <= 0) return 0;
    // A count below length makes giflib fail the call, so a file that is cut short surfaces as
    // GIF_ERROR where it was being decoded.
    return static_cast<int>(static_cast<ByteSource*>(gif->UserData)->read(out, size_t(length)));
}

std::string reason(int code) {
    const char* text = GifErrorString(code);
    return std::string("not a GIF file giflib reads: ") + (text != nullptr ? text : "unknown error");
}

// Rows of an interlaced frame arrive in four passes.
std::vector<uint32_t> interlacedOrder(uint32_t height) {
    std::vector<uint32_t> order;
    order.reserve(height);
    // Each row comes out once: for a height of 10 the passes give 0 8, then 4, then 2 6, then 1 3
    // 5 7 9.
    static const uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    return order;
}

// open reads up to the first image descriptor and checks it; only then may readRow be called,
// which draws lines from giflib as rows are asked for. giflib reads through source_ and map_
// points into its data, so gif_ is closed only in the destructor, whose body runs before source_
// goes.
class GifReader final : public ImageReader {
public:
    explicit GifReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    ~GifReader() override {
        int ignored = 0;
        if (gif_ != nullptr) DGifCloseFile(gif_, &ignored);
    }

    bool open(std::string* error) {
        int code = 0;
        gif_ = DGifOpen(source_.get(), readSource, &code);
        if (gif_ == nullptr) {
            *error = reason(code);
            return false;
        }
        if (!imageSizeAcceptable(uint32_t(gif_->SWidth), uint32_t(gif_->SHeight), error))
            return false;
        // Kept across extensions: the last graphic control block before the image decides.
        int transparent = NO_TRANSPARENT_COLOR;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return fail(error);
            if (type == TERMINATE_RECORD_TYPE) {
                *error = "not a GIF file giflib reads: it holds no image";
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                if (!readExtension(&transparent)) return fail(error);
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) break;
        }
        if (DGifGetImageDesc(gif_) == GIF_ERROR) return fail(error);
        return checkFrame(transparent, error);
    }

    const ImageShape& shape() const override { return shape_; }
    uint64_t heldBytes() const override { return frameBytes_; }

    bool readRow(uint8_t* rgba, std::string* error) override {
        if (row_ >= shape_.height) {
            *error = "no rows left";
            return false;
        }
        const uint32_t y = row_++;
        // The screen outside the frame is left transparent.
        std::memset(rgba, 0, size_t(shape_.width) * 4);
        const GifImageDesc& frame = gif_->Image;
        // Tested in this order, since y - Top would wrap above the frame. With Top 10 and Height
        // 20 only rows 10 to 29 take a line from giflib; the others return transparent and leave
        // its place in the data alone.
        if (y < uint32_t(frame.Top) || y - uint32_t(frame.Top) >= uint32_t(frame.Height)) return true;
        const uint32_t frameRow = y - uint32_t(frame.Top);
        const GifPixelType* indices = line_.data();
        if (frame.Interlace) {
            // The first row inside the frame decodes all of it; later rows find frame_ filled,
            // which works because checkFrame refuses frames without pixels.
            if (frame_.empty() && !readInterlaced(error)) return false;
            indices = frame_.data() + size_t(frameRow) * size_t(frame.Width);
        } else if (DGifGetLine(gif_, line_.data(), frame.Width) == GIF_ERROR) {
            return fail(error);
        }
        paint(indices, rgba + size_t(frame.Left) * 4);
        return true;
    }

private:
    bool fail(std::string* error) {
        *error = reason(gif_->Error);
        return false;
    }

    bool readExtension(int* transparent) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return false;
        // block[0] is the length of the data that follows it. A block without a transparent index
        // sets *transparent back to NO_TRANSPARENT_COLOR.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                *transparent = gcb.TransparentColor;
        }
        // giflib hands out the extension piece by piece and gives null after the last; the rest
        // must be read before the next record can be.
        while (block != nullptr)
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return false;
        return true;
    }

    bool checkFrame(int transparent, std::string* error) {
        const GifImageDesc& frame = gif_->Image;
        const uint32_t screenW = uint32_t(gif_->SWidth), screenH = uint32_t(gif_->SHeight);
        // readRow and paint index by these numbers without testing them again, so a frame that
        // sticks out is refused here: Left 60 and Width 50 make 110 on a screen 100 wide.
        // Negatives are ruled out before the casts.
        if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
            uint32_t(frame.Left) + uint32_t(frame.Width) > screenW ||
            uint32_t(frame.Top) + uint32_t(frame.Height) > screenH) {
            *error = "not a GIF file giflib reads: its first frame (" + std::to_string(frame.Width) +
                     " x " + std::to_string(frame.Height) + " at " + std::to_string(frame.Left) +
                     ", " + std::to_string(frame.Top) + ") lies outside its screen of " +
                     std::to_string(screenW) + " x " + std::to_string(screenH);
            return false;
        }
        // The frame's own table goes before the screen's; giflib owns both.
        map_ = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
        if (map_ == nullptr || map_->Colors == nullptr || map_->ColorCount <= 0) {
            *error = "not a GIF file giflib reads: its first frame has no colour table";
            return false;
        }
        transparent_ = transparent;
        // An LZW code takes a bit at the least and stands for at most 4096
        // pixels, so the file's size bounds the frame it can hold: a header
        // that declares more is refused before a row is read or held.
        uint64_t mostPixels = 0;
        // A file of 1000 bytes allows 1000 x 8 x 4096 = 32768000 pixels, so a 6000 x 6000 frame
        // (36000000) is refused, as is a product that overflows.
        if (!checkedProduct<uint64_t>({source_->size(), 8, kLongestLzwString}, &mostPixels) ||
            uint64_t(frame.Width) * uint64_t(frame.Height) > mostPixels) {
            *error = "not a GIF file this tool reads: its " + std::to_string(source_->size()) +
                     " bytes cannot hold the " + std::to_string(frame.Width) + " x " +
                     std::to_string(frame.Height) + " pixels of its first frame";
            return false;
        }
        const bool covers = frame.Width == int(screenW) && frame.Height == int(screenH);
        shape_.width = screenW;
        shape_.height = screenH;
        // Three channels only when paint sets alpha to 255 everywhere: a 100 x 100 frame on a 100
        // x 120 screen leaves 20 rows transparent, so it gets 4.
        shape_.channels = transparent != NO_TRANSPARENT_COLOR || !covers ? 4 : 3;
        // An interlaced frame's rows arrive in four passes: its indices are
        // held, a byte a pixel, from the first row asked for.
        if (frame.Interlace &&
            !wholePictureBytes(uint32_t(frame.Width), uint32_t(frame.Height), 1, &frameBytes_, error))
            return false;
        try {
            line_.resize(size_t(frame.Width));
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for a row";
            return false;
        }
        return true;
    }

    bool readInterlaced(std::string* error) {
        const GifImageDesc& frame = gif_->Image;
        try {
            frame_.resize(frameBytes_);
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the interlaced frame";
            return false;
        }
        for (uint32_t y : interlacedOrder(uint32_t(frame.Height))) {
            // Lines come in pass order but are stored by their true row, so the second line of a
            // 10-row frame lands at row 8 and readRow can index from the top.
            if (DGifGetLine(gif_, frame_.data() + size_t(y) * size_t(frame.Width), frame.Width) ==
                GIF_ERROR) {
                frame_.clear();  // no rows are taken from a frame read in part
                return fail(error);
            }
        }
        return true;
    }

    // A row of the frame onto its place in a row of the screen.
    void paint(const GifPixelType* indices, uint8_t* out) const {
        for (int x = 0; x < gif_->Image.Width; ++x, out += 4) {
            const int index = indices[x];
            // Skipped pixels keep the zeros readRow put there. Without a transparent index nothing
            // is skipped, as transparent_ is then negative and index is 0 to 255.
            if (index == transparent_) continue;
            // An index past the table is painted opaque black: the colour stays 0 and alpha still
            // becomes 255.
            if (index < map_->ColorCount) {
                const GifColorType& c = map_->Colors[index];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
            }
            out[3] = 255;
        }
    }

    std::unique_ptr<ByteSource> source_;
    GifFileType* gif_ = nullptr;
    ImageShape shape_;
    const ColorMapObject* map_ = nullptr;
    int transparent_ = NO_TRANSPARENT_COLOR;
    size_t frameBytes_ = 0;
    std::vector<GifPixelType> line_;
    std::vector<GifPixelType> frame_;  // an interlaced frame's indices
    uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> openGifReader(std::unique_ptr<ByteSource> source, std::string* error) {
    auto reader = std::make_unique<GifReader>(std::move(source));
    // On failure the reader goes out of scope here, closing gif_ if it was opened and freeing the
    // source.
    if (!reader->open(error)) return nullptr;
    return reader;
}
