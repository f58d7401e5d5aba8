#pragma once

// A host for saves: the prepare, getRow and finish operations over an image
// held in memory, with knobs for what each operation returns or hands out,
// and a record of every call with its arguments. Calls are also placed in
// the kernel's trace order, so that a test can see where finish came
// relative to close and free.
//
// One SaveHost is active at a time (the operations carry no context of their
// own); constructing one makes it the active one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "kernel/kernel.h"
#include "tests/support/tga_builder.h"

// Bytes from hexadecimal text such as "00 0A FF".
Bytes hexToBytes(const std::string& text);

class SaveHost {
public:
    // The source bitmap: width x height at bitsPerPixel, with viewOrigin.
    // Unless changed, prepare hands out a converted bitmap of the same width
    // and height at the depth it was asked for.
    SaveHost(int32_t width, int32_t height, int32_t bitsPerPixel = 24,
             int32_t viewOrigin = ORIGIN_BOTTOM_LEFT);
    ~SaveHost();
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // ---- The image -----------------------------------------------------------
    // rows[i] is what getRow delivers for row index i (the bitmap's own row
    // order). Each row must hold at least the converted row bytes.
    std::vector<Bytes> rows;
    // What prepare hands out as the palette block: 1032 bytes, the four-byte
    // entries from byte 8 on. Filled with distinct bytes to start with.
    Bytes paletteBlock;

    // Fills rows with distinct pseudo-random rows of rowBytes each, with
    // stretches of repeated pixels so that run-length rows get runs.
    void fillRows(uint32_t rowBytes, uint32_t pixelBytes, uint32_t seed);

    // ---- Knobs -----------------------------------------------------------------
    int32_t prepareResult = 1;
    std::optional<uint32_t> prepareSetsFlagWord;   // prepare stores this in the flag word
    std::optional<int32_t> convertedWidth;         // converted bitmap fields; default:
    std::optional<int32_t> convertedHeight;        // the source's width and height
    std::optional<int32_t> convertedBitsPerPixel;  // and the requested depth
    bool handOutPalette = true;                    // false: the palette slot stays null
    int32_t failGetRowCall = -1;                   // 0-based getRow call that returns ...
    int32_t getRowFailValue = 0;                   // ... this value
    std::optional<uint32_t> finishSetsFlagWord;    // finish stores this in the flag word

    // ---- The save ------------------------------------------------------------
    uint8_t* bitmap() const { return bitmap_; }
    uint8_t* request() { return request_; }
    // Fills the request for this host's operations.
    void initRequest(const char* fileName, int32_t bitsPerPixel, uint32_t format,
                     uint32_t flags = 0, uint32_t passThrough1 = 0x11111111u,
                     uint32_t passThrough2 = 0x22222222u);
    // initRequest, then fltSave with the kernel's trace on (cleared first).
    int32_t save(const char* fileName, int32_t bitsPerPixel, uint32_t format, uint32_t flags = 0);
    // fltSave of the request as it stands, with the trace on; the trace and the
    // records of earlier calls are cleared first.
    int32_t saveRequest();

    // ---- What the operations saw -----------------------------------------------
    struct PrepareCall {
        void* bitmap;
        void** convertedSlot;
        int32_t bitsPerPixel;
        uint32_t* flagWordAddress;
        uint32_t flagWord;  // its value on entry
        void** rowBufferSlot;
        int32_t one;
        uint32_t passThrough1;
        uint32_t passThrough2;
        void** paletteSlot;
        bool slotsNullOnEntry;
    };
    struct GetRowCall {
        void* bitmap;
        void* converted;
        void* rowBuffer;
        int32_t rowIndex;
        int32_t one;
        uint32_t flagWord;
        uint32_t passThrough1;
        uint32_t passThrough2;
        void* paletteBlock;
    };
    struct FinishCall {
        void* bitmap;
        void** convertedSlot;
        uint32_t* flagWordAddress;
        uint32_t flagWord;
        void** rowBufferSlot;
        void** paletteSlot;
        void* converted;  // what the slots held
        void* rowBuffer;
        void* palette;
    };
    std::vector<PrepareCall> prepareCalls;
    std::vector<GetRowCall> getRowCalls;
    std::vector<FinishCall> finishCalls;

    // What prepare handed out (null before it ran).
    void* handedConverted() const { return handedConverted_; }
    void* handedRowBuffer() const { return handedRowBuffer_; }
    void* handedPalette() const { return handedPalette_; }

    // getRow's row indices in call order.
    std::vector<int32_t> rowIndices() const;

    // The kernel's trace as traceText renders it, with "prepare",
    // "getRow(i)" and "finish" placed where they happened, kept only where
    // an entry starts with one of `prefixes` (all when empty).
    std::vector<std::string> timeline(const std::vector<std::string>& prefixes = {}) const;

    // The bytes of a memory file (empty, and *exists false, when none).
    static Bytes memoryFile(const char* name, bool* exists = nullptr);

    // Called through the operations; public only for them.
    int32_t onPrepare(void* bitmap, void** convertedSlot, int32_t bitsPerPixel, uint32_t* flagWord,
                      void** rowBufferSlot, int32_t one, uint32_t passThrough1,
                      uint32_t passThrough2, void** paletteSlot);
    int32_t onGetRow(void* bitmap, void* converted, void* rowBuffer, int32_t rowIndex, int32_t one,
                     uint32_t flagWord, uint32_t passThrough1, uint32_t passThrough2,
                     void* paletteBlock);
    int32_t onFinish(void* bitmap, void** convertedSlot, uint32_t* flagWord, void** rowBufferSlot,
                     void** paletteSlot);

private:
    struct Event {
        uint32_t traceSize;
        std::string text;
    };
    uint8_t* bitmap_ = nullptr;
    uint8_t request_[SaveRequest::size] = {};
    Bytes converted_;
    Bytes rowBuffer_;
    void* handedConverted_ = nullptr;
    void* handedRowBuffer_ = nullptr;
    void* handedPalette_ = nullptr;
    std::vector<Event> events_;
};
