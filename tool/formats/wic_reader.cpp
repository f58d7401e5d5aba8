// PNG, JPEG, GIF and TIFF through the Windows Imaging Component: the
// decoder of the format's container, its first frame, and a converter to
// blue, green, red, alpha that hands over one row at a time.

// Windows alone: a build elsewhere that takes in every file here has none of it.
#if defined(_WIN32)

#include <cstring>

#include "tool/formats/format_readers.h"
#include "tool/formats/wic_common.h"

namespace {

// Lists the grey layouts without alpha or palette, so that channelsOf can answer 1 for them
// without asking the system anything.
bool isGreyFormat(const WICPixelFormatGUID& f) {
    const GUID* grey[] = {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray,
                          &GUID_WICPixelFormat4bppGray,   &GUID_WICPixelFormat8bppGray,
                          &GUID_WICPixelFormat16bppGray,  &GUID_WICPixelFormat32bppGrayFloat};
    for (const GUID* g : grey)
        if (IsEqualGUID(f, *g)) return true;
    return false;
}

bool isIndexedFormat(const WICPixelFormatGUID& f) {
    return IsEqualGUID(f, GUID_WICPixelFormat1bppIndexed) || IsEqualGUID(f, GUID_WICPixelFormat2bppIndexed) ||
           IsEqualGUID(f, GUID_WICPixelFormat4bppIndexed) || IsEqualGUID(f, GUID_WICPixelFormat8bppIndexed);
}

// What the frame's pixels carry: grey or colour, with alpha or without. A
// palette says it of its entries; other layouts by whether they have alpha.
int channelsOf(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, const WICPixelFormatGUID& f) {
    // The order matters: palette formats must be settled by their entries before the general test,
    // which looks only at the layout.
    if (isGreyFormat(f)) return 1;
    if (isIndexedFormat(f)) {
        ComPtr<IWICPalette> palette;
        BOOL grey = FALSE;
        BOOL alpha = FALSE;
        // If the palette cannot be had, both flags stay FALSE and the image counts as colour
        // without alpha, 3 channels.
        if (SUCCEEDED(factory->CreatePalette(palette.out())) && SUCCEEDED(frame->CopyPalette(palette.get()))) {
            palette->IsGrayscale(&grey);
            palette->HasAlpha(&alpha);
        }
        // A grey palette with a transparent entry gives 2 channels, a coloured one without any
        // gives 3.
        return grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
    }
    ComPtr<IWICComponentInfo> info;
    ComPtr<IWICPixelFormatInfo2> format;
    // Starts as TRUE, so a layout the system cannot describe counts as having alpha: 4 channels,
    // and no transparency is dropped unnoticed.
    BOOL alpha = TRUE;
    if (SUCCEEDED(factory->CreateComponentInfo(f, info.out())) &&
        SUCCEEDED(info->QueryInterface(IID_IWICPixelFormatInfo2, reinterpret_cast<void**>(format.out()))))
        format->SupportsTransparency(&alpha);
    return alpha ? 4 : 3;
}

// openWicReader fills the members, and readRow then pulls each row through the converter, which
// draws on the frame, the decoder, the stream and finally the source. All of them have to live as
// long as the reader.
class WicReader final : public ImageReader {
public:
    const ImageShape& shape() const override { return shape_; }
    // The system's decoders may hold the whole decoded frame (Wine's do),
    // whatever the format's own layout allows: counted so.
    uint64_t heldBytes() const override { return uint64_t(shape_.width) * shape_.height * 4; }

    bool readRow(uint8_t* rgba, std::string* error) override {
        if (row_ >= shape_.height) {
            *error = "no row is left";
            return false;
        }
        // A rectangle one row high, moved down by row_ at each call, so the rows come top first.
        const WICRect rect{0, static_cast<INT>(row_), static_cast<INT>(shape_.width), 1};
        const UINT stride = shape_.width * 4;
        // The stride is passed twice: as the step between rows and as the size of the buffer,
        // which are the same for a single row. rgba must hold width * 4 bytes.
        const HRESULT hr = converter_->CopyPixels(&rect, stride, stride, rgba);
        if (FAILED(hr)) {
            *error = "row " + std::to_string(row_) + " cannot be decoded: " + wicReason(hr);
            return false;
        }
        // The converter gives blue, green, red, alpha, while callers expect red first. Swapping
        // bytes 0 and 2 in place is enough; green and alpha already stand where they belong.
        for (uint32_t x = 0; x < shape_.width; ++x) {
            uint8_t* p = rgba + 4 * x;
            const uint8_t blue = p[0];
            p[0] = p[2];
            p[2] = blue;
        }
        ++row_;
        return true;
    }

    // Members are destroyed in the reverse of this order: the converter goes first and the source
    // last, so the stream's plain pointer to the source stays good until the stream has been
    // released.
    std::unique_ptr<ByteSource> source;
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter_;
    ImageShape shape_;

private:
    uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> openWicReader(std::unique_ptr<ByteSource> source, ImageFormat format,
                                           std::string* error) {
    IWICImagingFactory* factory = wicFactory(error);
    if (factory == nullptr) return nullptr;
    const std::string title = formatTitle(format);
    auto reader = std::make_unique<WicReader>();
    // The source moves into the reader first, because the stream only borrows it and must point at
    // an object that lives as long as the reader.
    reader->source = std::move(source);
    reader->stream = wicReadStream(reader->source.get());
    if (!reader->stream) {
        *error = "no memory to read it";
        return nullptr;
    }
    // The format must be one that wicContainerOf knows, as its result is dereferenced here. This
    // failure has its own message: it is about the system's codecs, not about the file.
    HRESULT hr = factory->CreateDecoder(*wicContainerOf(format), nullptr, reader->decoder.out());
    if (FAILED(hr)) {
        *error = title + " files are not read here: the system has no decoder for them, " + wicReason(hr);
        return nullptr;
    }
    // From here each step runs only if the one before succeeded, so hr keeps the first failure for
    // the message below. Metadata are read on demand, not all at once.
    hr = reader->decoder->Initialize(reader->stream.get(), WICDecodeMetadataCacheOnDemand);
    // Frame 0 alone is used: later frames of a GIF or pages of a TIFF are not shown to the caller.
    if (SUCCEEDED(hr)) hr = reader->decoder->GetFrame(0, reader->frame.out());
    UINT width = 0;
    UINT height = 0;
    if (SUCCEEDED(hr)) hr = reader->frame->GetSize(&width, &height);
    WICPixelFormatGUID pixels{};
    if (SUCCEEDED(hr)) hr = reader->frame->GetPixelFormat(&pixels);
    if (FAILED(hr)) {
        *error = "not a " + title + " file the Windows Imaging Component reads: " + wicReason(hr);
        return nullptr;
    }
    // Checked before the converter is set up and before a caller can size buffers from the shape.
    if (!imageSizeAcceptable(width, height, error)) return nullptr;
    reader->shape_.width = width;
    reader->shape_.height = height;
    reader->shape_.channels = channelsOf(factory, reader->frame.get(), pixels);

    hr = factory->CreateFormatConverter(reader->converter_.out());
    // The target is 8 bits a channel with straight alpha, not premultiplied. It has no palette, so
    // none is passed and the palette type and alpha threshold carry no choice.
    if (SUCCEEDED(hr))
        hr = reader->converter_->Initialize(reader->frame.get(), GUID_WICPixelFormat32bppBGRA,
                                            WICBitmapDitherTypeNone, nullptr, 0.0,
                                            WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) {
        *error = "its pixels cannot be converted to 8-bit colour: " + wicReason(hr);
        return nullptr;
    }
    // No pixels have been asked for yet; a damaged image may therefore open well and fail only in
    // readRow.
    return reader;
}

#endif
