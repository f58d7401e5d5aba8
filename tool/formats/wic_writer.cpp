// PNG, JPEG, TIFF and GIF through the Windows Imaging Component: the encoder
// of the format's container, one frame in the layout the image needs (grey,
// colour, colour and alpha) as far as the encoder takes it, each row handed
// over with WritePixels as it comes. A GIF holds a palette of 256 colours
// chosen from the whole picture, so its writer holds the picture until the
// last row and hands the rows over then: a picture of at most 256 colours
// with exactly those, a richer one with the palette WIC chooses and its
// mapping of the pixels. GIF keeps no alpha. --png-level and --quality become the
// encoder options the system offers: the PNG encoder has no compression
// level, so level 0 writes rows unfiltered and any other lets the encoder
// choose each row's filter; 0 writes TIFF uncompressed, any other with
// Deflate; the quality is the JPEG encoder's own.

// Windows alone: a build elsewhere that takes in every file here has none of it.
#if defined(_WIN32)

#include <cstring>
#include <unordered_map>
#include <vector>

#include "tool/formats/format_writers.h"
#include "tool/formats/wic_common.h"

namespace {

struct Layout {
    const GUID* format;
    uint32_t bytes;  // a pixel
};

const Layout kLayouts[] = {
    {&GUID_WICPixelFormat8bppGray, 1},  {&GUID_WICPixelFormat24bppBGR, 3},
    {&GUID_WICPixelFormat24bppRGB, 3},  {&GUID_WICPixelFormat32bppBGRA, 4},
    {&GUID_WICPixelFormat32bppRGBA, 4}, {&GUID_WICPixelFormat32bppBGR, 4},
};

const Layout* layoutOf(const WICPixelFormatGUID& f) {
    for (const Layout& l : kLayouts)
        if (IsEqualGUID(f, *l.format)) return &l;
    return nullptr;
}

// The layout to ask the encoder for; it may answer with another.
const GUID& wantedLayout(ImageFormat format, int channels) {
    if (format == ImageFormat::gif) return GUID_WICPixelFormat8bppIndexed;
    if (channels <= 2 && (format == ImageFormat::jpeg || channels == 1)) return GUID_WICPixelFormat8bppGray;
    if (format == ImageFormat::jpeg || channels == 3) return GUID_WICPixelFormat24bppBGR;
    return GUID_WICPixelFormat32bppBGRA;
}

// One option of the encoder; false when it offers no such option.
bool setOption(IPropertyBag2* options, const wchar_t* name, VARIANT value) {
    PROPBAG2 option{};
    option.pstrName = const_cast<LPOLESTR>(name);
    return SUCCEEDED(options->Write(1, &option, &value));
}

bool setEncoderOptions(IPropertyBag2* options, ImageFormat format, const WriteOptions& asked) {
    VARIANT value;
    VariantInit(&value);
    switch (format) {
        case ImageFormat::jpeg:
            value.vt = VT_R4;
            value.fltVal = static_cast<float>(asked.jpegQuality) / 100.0f;
            return setOption(options, L"ImageQuality", value);
        case ImageFormat::png:
            value.vt = VT_UI1;
            value.bVal = static_cast<BYTE>(asked.pngLevel == 0 ? WICPngFilterNone : WICPngFilterAdaptive);
            return setOption(options, L"FilterOption", value);
        case ImageFormat::tiff:
            value.vt = VT_UI1;
            value.bVal = static_cast<BYTE>(asked.pngLevel == 0 ? WICTiffCompressionNone : WICTiffCompressionZIP);
            return setOption(options, L"TiffCompressionMethod", value);
        default: return true;
    }
}

class WicWriter : public ImageWriter {
public:
    bool writeRow(const uint8_t* rgba, std::string* error) override {
        if (row_ >= shape.height) {
            *error = "more rows than the image has";
            return false;
        }
        convert(rgba);
        const UINT stride = static_cast<UINT>(packed_.size());
        const HRESULT hr = frame->WritePixels(1, stride, stride, packed_.data());
        if (FAILED(hr)) {
            *error = "row " + std::to_string(row_) + " cannot be encoded: " + wicReason(hr);
            return false;
        }
        ++row_;
        return true;
    }

    bool finish(std::string* error) override { return commit(error); }

    bool commit(std::string* error) {
        HRESULT hr = frame->Commit();
        if (SUCCEEDED(hr)) hr = encoder->Commit();
        if (FAILED(hr)) {
            *error = "the file cannot be completed: " + wicReason(hr);
            return false;
        }
        return finishWicWriteStream(stream.get(), error);
    }

    void takeLayout(const Layout& l) {
        layout_ = &l;
        packed_.assign(size_t(shape.width) * l.bytes, 0);
    }

    std::unique_ptr<ByteSink> sink;
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ImageShape shape;

private:
    void convert(const uint8_t* rgba) {
        const GUID& f = *layout_->format;
        uint8_t* out = packed_.data();
        const uint32_t w = shape.width;
        if (IsEqualGUID(f, GUID_WICPixelFormat8bppGray)) {
            // Grey is held in red; a colour image the encoder takes only
            // as grey is weighed down to it.
            for (uint32_t x = 0; x < w; ++x)
                out[x] = shape.channels <= 2 ? rgba[4 * x] : lumaOf(rgba + 4 * x);
        } else if (IsEqualGUID(f, GUID_WICPixelFormat32bppRGBA)) {
            std::memcpy(out, rgba, size_t(w) * 4);
        } else {
            const bool bgr = !IsEqualGUID(f, GUID_WICPixelFormat24bppRGB);
            const uint32_t n = layout_->bytes;
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* p = rgba + 4 * x;
                uint8_t* q = out + n * x;
                q[0] = bgr ? p[2] : p[0];
                q[1] = p[1];
                q[2] = bgr ? p[0] : p[2];
                if (n == 4) q[3] = IsEqualGUID(f, GUID_WICPixelFormat32bppBGR) ? 255 : p[3];
            }
        }
    }

    const Layout* layout_ = nullptr;
    std::vector<uint8_t> packed_;
    uint32_t row_ = 0;
};

class WicGifWriter final : public WicWriter {
public:
    bool writeRow(const uint8_t* rgba, std::string* error) override {
        if (held_.size() >= size_t(shape.width) * 4 * shape.height) {
            *error = "more rows than the image has";
            return false;
        }
        for (uint32_t x = 0; x < shape.width; ++x) {
            const uint8_t* p = rgba + 4 * x;
            const uint8_t bgra[4] = {p[2], p[1], p[0], 255};
            held_.insert(held_.end(), bgra, bgra + 4);
        }
        return true;
    }

    bool finish(std::string* error) override {
        const HRESULT hr = exactColors() ? writeExactly() : writeThroughChosenPalette();
        if (FAILED(hr)) {
            *error = "its palette cannot be chosen and applied: " + wicReason(hr);
            return false;
        }
        held_.clear();
        return commit(error);
    }

    IWICImagingFactory* factory = nullptr;

private:
    static uint32_t colorAt(const uint8_t* bgra) {
        return 0xFF000000u | (uint32_t(bgra[2]) << 16) | (uint32_t(bgra[1]) << 8) | bgra[0];
    }

    // The picture's colours, when there are at most 256 of them.
    bool exactColors() {
        for (size_t i = 0; i < held_.size(); i += 4) {
            const uint32_t c = colorAt(&held_[i]);
            if (index_.count(c) != 0) continue;
            if (index_.size() == 256) return false;
            const uint8_t k = static_cast<uint8_t>(index_.size());
            index_.emplace(c, k);
            colors_.push_back(c);
        }
        return true;
    }

    HRESULT writeExactly() {
        ComPtr<IWICPalette> palette;
        HRESULT hr = factory->CreatePalette(palette.out());
        if (SUCCEEDED(hr)) hr = palette->InitializeCustom(colors_.data(), static_cast<UINT>(colors_.size()));
        if (SUCCEEDED(hr)) hr = frame->SetPalette(palette.get());
        std::vector<uint8_t> row(shape.width);
        for (uint32_t y = 0; SUCCEEDED(hr) && y < shape.height; ++y) {
            const uint8_t* p = held_.data() + size_t(y) * shape.width * 4;
            for (uint32_t x = 0; x < shape.width; ++x) row[x] = index_[colorAt(p + 4 * x)];
            hr = frame->WritePixels(1, shape.width, shape.width, row.data());
        }
        return hr;
    }

    // Richer pictures: WIC chooses the palette and maps the pixels to it.
    HRESULT writeThroughChosenPalette() {
        const UINT stride = shape.width * 4;
        ComPtr<IWICBitmap> picture;
        ComPtr<IWICPalette> palette;
        ComPtr<IWICFormatConverter> indexed;
        HRESULT hr = factory->CreateBitmapFromMemory(shape.width, shape.height, GUID_WICPixelFormat32bppBGRA,
                                                     stride, static_cast<UINT>(held_.size()), held_.data(),
                                                     picture.out());
        if (SUCCEEDED(hr)) hr = factory->CreatePalette(palette.out());
        if (SUCCEEDED(hr)) hr = palette->InitializeFromBitmap(picture.get(), 256, FALSE);
        if (SUCCEEDED(hr)) hr = frame->SetPalette(palette.get());
        if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(indexed.out());
        if (SUCCEEDED(hr))
            hr = indexed->Initialize(picture.get(), GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeNone,
                                     palette.get(), 0.0, WICBitmapPaletteTypeCustom);
        std::vector<uint8_t> row(shape.width);
        for (uint32_t y = 0; SUCCEEDED(hr) && y < shape.height; ++y) {
            const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(shape.width), 1};
            hr = indexed->CopyPixels(&rect, shape.width, shape.width, row.data());
            if (SUCCEEDED(hr)) hr = frame->WritePixels(1, shape.width, shape.width, row.data());
        }
        return hr;
    }

    std::vector<uint8_t> held_;  // blue, green, red, alpha
    std::unordered_map<uint32_t, uint8_t> index_;
    std::vector<WICColor> colors_;
};

}  // namespace

std::unique_ptr<ImageWriter> openWicWriter(std::unique_ptr<ByteSink> sink, ImageFormat format,
                                           const ImageShape& shape, const WriteOptions& options,
                                           std::string* error) {
    IWICImagingFactory* factory = wicFactory(error);
    if (factory == nullptr) return nullptr;
    const std::string title = formatTitle(format);
    std::unique_ptr<WicWriter> writer;
    if (format == ImageFormat::gif) {
        if (uint64_t(shape.width) * shape.height * 4 > SIZE_MAX / 2) {
            *error = "an image of " + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
                     " pixels is larger than a GIF writer holds";
            return nullptr;
        }
        auto gif = std::make_unique<WicGifWriter>();
        gif->factory = factory;
        writer = std::move(gif);
    } else {
        writer = std::make_unique<WicWriter>();
    }
    writer->shape = shape;
    writer->sink = std::move(sink);
    writer->stream = wicWriteStream(writer->sink.get());
    if (!writer->stream) {
        *error = "no memory to write it";
        return nullptr;
    }
    HRESULT hr = factory->CreateEncoder(*wicContainerOf(format), nullptr, writer->encoder.out());
    if (FAILED(hr)) {
        *error = title + " files are not written here: the system has no encoder for them, " + wicReason(hr);
        return nullptr;
    }
    ComPtr<IPropertyBag2> encoderOptions;
    hr = writer->encoder->Initialize(writer->stream.get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = writer->encoder->CreateNewFrame(writer->frame.out(), encoderOptions.out());
    if (SUCCEEDED(hr) && encoderOptions) setEncoderOptions(encoderOptions.get(), format, options);
    if (SUCCEEDED(hr)) hr = writer->frame->Initialize(encoderOptions.get());
    if (SUCCEEDED(hr)) hr = writer->frame->SetSize(shape.width, shape.height);
    WICPixelFormatGUID layout = wantedLayout(format, shape.channels);
    if (SUCCEEDED(hr)) hr = writer->frame->SetPixelFormat(&layout);
    if (FAILED(hr)) {
        *error = "cannot be written as " + title + ": " + wicReason(hr);
        return nullptr;
    }
    if (format == ImageFormat::gif) {
        if (!IsEqualGUID(layout, GUID_WICPixelFormat8bppIndexed)) {
            *error = "cannot be written as GIF: the encoder takes no 8-bit palette indices";
            return nullptr;
        }
        return writer;
    }
    const Layout* taken = layoutOf(layout);
    if (taken == nullptr) {
        *error = "cannot be written as " + title + ": the encoder takes none of the pixel layouts this tool writes";
        return nullptr;
    }
    writer->takeLayout(*taken);
    return writer;
}

#endif
