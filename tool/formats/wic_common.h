#pragma once

// What the Windows Imaging Component readers and writers share: the one
// imaging factory, streams over the tool's byte sources and sinks, COM
// pointers that release themselves, and the words for a failed call.

#include <windows.h>
#include <wincodec.h>

#include <string>

#include "tool/formats/byte_sink.h"
#include "tool/formats/byte_source.h"
#include "tool/formats/image_format.h"

// Holds one reference to a COM object and gives it up on destruction.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a call that hands out a new reference.
    T** out() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// The imaging factory, made once for the process (it is free-threaded);
// null with *error when the system has none. COM is started on the calling
// thread first.
IWICImagingFactory* wicFactory(std::string* error);

// The container of a format that WIC reads or writes, null for any other.
const GUID* wicContainerOf(ImageFormat format);

// "bad header (0x88982F61)": what a failed call returned, in words where it
// is one of the codes the codecs use.
std::string wicReason(HRESULT hr);

// A stream over the bytes of an input, which must outlive it. Reads and
// seeks within the file; writes fail.
ComPtr<IStream> wicReadStream(ByteSource* source);

// A stream that an encoder writes the file through, into a sink that must
// outlive it. A sink that places bytes takes them where the encoder seeks
// to; any other (a pipe) gets the whole file when finishWicWriteStream is
// called, as an encoder may go back to write what it learnt at the end.
ComPtr<IStream> wicWriteStream(ByteSink* sink);
// Hands on what a write stream still holds; false with *error on failure.
bool finishWicWriteStream(IStream* stream, std::string* error);
