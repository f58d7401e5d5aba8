// Windows alone: a build elsewhere that takes in every file here has none of it.
#if defined(_WIN32)

#include "tool/formats/wic_common.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The outcome of the one attempt to make the factory. The result is kept beside the pointer so
// that later callers can be told why there is none.
struct Factory {
    HRESULT made = E_FAIL;
    IWICImagingFactory* factory = nullptr;  // kept until the process ends
};

Factory& theFactory() {
    static Factory f;
    static std::once_flag once;
    // The first caller makes the factory while others wait. A failed attempt is not repeated,
    // since call_once counts a callable that returns normally as done.
    std::call_once(once, [] {
        f.made = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(&f.factory));
    });
    return f;
}

// The parts of IStream that neither stream needs, and the reference count.
class StreamBase : public IStream {
public:
    // Virtual because Release deletes the object through this base.
    virtual ~StreamBase() = default;

    // COM's rules: a pointer handed out carries a reference of its own, and an unknown interface
    // sets the caller's pointer to null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
            IsEqualIID(riid, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is taken from the decrement itself, not read again: another thread may change
        // it meanwhile, and after the delete the member no longer exists.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // Seeks from the start, the current place or the end: with a size of 100, -8 from the end
    // gives 92. A target before the start is refused and the position stays. One past the end is
    // allowed; ReadStream then reads nothing.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        int64_t base = 0;
        switch (origin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
            case STREAM_SEEK_END: base = static_cast<int64_t>(size()); break;
            default: return STG_E_INVALIDFUNCTION;
        }
        const int64_t target = base + move.QuadPart;
        if (target < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<uint64_t>(target);
        if (now != nullptr) now->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        // Zeroing leaves the name pointer null, so there is no string for the caller to free,
        // whatever the flag asks.
        std::memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

protected:
    virtual uint64_t size() const = 0;
    uint64_t position_ = 0;

private:
    // Starts at 1, the creator's own reference, which the ComPtr made in wicReadStream or
    // wicWriteStream takes over.
    std::atomic<ULONG> references_{1};
};

class ReadStream final : public StreamBase {
public:
    explicit ReadStream(ByteSource* source) : source_(source) {}

    // Reads what is left, up to count. With 100 bytes, position 90 and a count of 16, it reads 10,
    // moves to 100 and returns S_FALSE, which still counts as success. A failed read reports 0
    // bytes and leaves the position where it was.
    HRESULT STDMETHODCALLTYPE Read(void* out, ULONG count, ULONG* done) override {
        ULONG n = 0;
        if (position_ < source_->size()) {
            const uint64_t left = source_->size() - position_;
            n = left < count ? static_cast<ULONG>(left) : count;
            if (!source_->readAt(position_, out, n)) {
                if (done != nullptr) *done = 0;
                return STG_E_READFAULT;
            }
        }
        position_ += n;
        if (done != nullptr) *done = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* done) override {
        if (done != nullptr) *done = 0;
        return STG_E_ACCESSDENIED;
    }

private:
    uint64_t size() const override { return source_->size(); }
    ByteSource* source_;
};

// Write sends bytes straight to a sink that places them, and otherwise builds the file in held_
// until finish. In both cases end_ marks the furthest byte reached, which Seek and Stat use as the
// size.
class WriteStream final : public StreamBase {
public:
    explicit WriteStream(ByteSink* sink) : sink_(sink) {}

    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* done) override {
        if (done != nullptr) *done = 0;
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG count, ULONG* done) override {
        // Set first, so that each failing return below reports nothing written.
        if (done != nullptr) *done = 0;
        if (sink_->placesBytes()) {
            if (!sink_->writeAt(position_, data, count)) return STG_E_WRITEFAULT;
        } else {
            try {
                // The buffer only grows. Holding 100 bytes, a write of 8 at position 4 overwrites
                // in place; one at 120 grows it to 128 and leaves bytes 100 to 119 zero.
                if (held_.size() < position_ + count) held_.resize(position_ + count);
            } catch (const std::bad_alloc&) {
                return STG_E_MEDIUMFULL;
            }
            std::memcpy(held_.data() + position_, data, count);
        }
        position_ += count;
        // Going back to patch an earlier field must not shorten the file, so the end only moves
        // forward.
        if (position_ > end_) end_ = position_;
        if (done != nullptr) *done = count;
        return S_OK;
    }

    bool finish(std::string* error) {
        // held_ stays empty when the sink places bytes, as they are already there. Clearing it
        // after success makes a second call write nothing.
        if (!held_.empty() && !sink_->write(held_.data(), held_.size())) {
            *error = "cannot be written: " + sink_->why();
            return false;
        }
        held_.clear();
        return true;
    }

private:
    uint64_t size() const override { return end_; }
    ByteSink* sink_;
    uint64_t end_ = 0;
    std::vector<uint8_t> held_;  // the whole file, for a sink that cannot place bytes
};

struct NamedResult {
    HRESULT hr;
    const char* words;
};

const NamedResult kReasons[] = {
    {WINCODEC_ERR_COMPONENTNOTFOUND, "no codec of the system takes it"},
    {WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "unknown image format"},
    {WINCODEC_ERR_BADHEADER, "bad header"},
    {WINCODEC_ERR_BADIMAGE, "bad image"},
    {WINCODEC_ERR_BADSTREAMDATA, "bad stream data"},
    {WINCODEC_ERR_FRAMEMISSING, "no frame"},
    {WINCODEC_ERR_STREAMREAD, "the stream cannot be read"},
    {WINCODEC_ERR_STREAMWRITE, "the stream cannot be written"},
    {WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "unsupported pixel format"},
    {WINCODEC_ERR_UNSUPPORTEDOPERATION, "unsupported operation"},
    {WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "image size out of range"},
    {WINCODEC_ERR_VALUEOUTOFRANGE, "value out of range"},
    {WINCODEC_ERR_WRONGSTATE, "wrong state"},
    {WINCODEC_ERR_INTERNALERROR, "internal error"},
    {WINCODEC_ERR_PALETTEUNAVAILABLE, "no palette"},
    {WINCODEC_ERR_INSUFFICIENTBUFFER, "buffer too small"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_INVALIDARG, "invalid argument"},
    {E_FAIL, "unspecified failure"},
    {E_NOTIMPL, "not implemented"},
    {STG_E_READFAULT, "the file cannot be read"},
    {STG_E_WRITEFAULT, "the file cannot be written"},
    {STG_E_MEDIUMFULL, "no memory to hold the file"},
};

}  // namespace

IWICImagingFactory* wicFactory(std::string* error) {
    // Every thread that makes or calls an imaging object is in the
    // process's multithreaded apartment; a thread already in another keeps
    // it, and the free-threaded factory serves it all the same.
    const HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)started;
    // Comes after COM is started, because making the factory needs it. The result of that start is
    // not tested: a thread already in another apartment gets an error code there, yet can go on.
    Factory& f = theFactory();
    if (f.factory == nullptr) *error = "the Windows Imaging Component is missing: " + wicReason(f.made);
    return f.factory;
}

const GUID* wicContainerOf(ImageFormat format) {
    switch (format) {
        case ImageFormat::png: return &GUID_ContainerFormatPng;
        case ImageFormat::jpeg: return &GUID_ContainerFormatJpeg;
        case ImageFormat::gif: return &GUID_ContainerFormatGif;
        case ImageFormat::tiff: return &GUID_ContainerFormatTiff;
        // Callers have to test for null, or pass only the four formats above, before they use the
        // pointer.
        default: return nullptr;
    }
}

std::string wicReason(HRESULT hr) {
    char code[16];
    // The cast matches the %lX conversion. "0x", eight digits and the closing zero take 11 of the
    // 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    // A code without an entry falls through to the bare number, so the caller always gets some
    // text.
    for (const NamedResult& r : kReasons) {
        if (r.hr == hr) return std::string(r.words) + " (" + code + ")";
    }
    return std::string("error ") + code;
}

ComPtr<IStream> wicReadStream(ByteSource* source) {
    // out() stores the new object without adding a reference, which is right because it is born
    // with one. If memory runs out, the nothrow new gives null and the returned pointer is empty,
    // which the caller must test.
    ComPtr<IStream> stream;
    *stream.out() = new (std::nothrow) ReadStream(source);
    return stream;
}

ComPtr<IStream> wicWriteStream(ByteSink* sink) {
    // Ownership works as in wicReadStream. The object is handed out as a plain IStream, so
    // finishWicWriteStream has to cast it back.
    ComPtr<IStream> stream;
    *stream.out() = new (std::nothrow) WriteStream(sink);
    return stream;
}

bool finishWicWriteStream(IStream* stream, std::string* error) {
    // The cast is not checked: only a stream made by wicWriteStream may be passed. Call it when
    // the encoder has written its last byte, since held bytes reach the sink only here.
    return static_cast<WriteStream*>(stream)->finish(error);
}

#endif
