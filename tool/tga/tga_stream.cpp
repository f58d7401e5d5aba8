#include "tool/tga/tga_stream.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "kernel/kernel.h"
#include "tool/rows/row_store.h"
#include "tool/tga/tga_pixels.h"

namespace {

constexpr uint32_t kInputBufferBytes = 64 * 1024;
// Returned by the row callback; none is a result code of the filter's.
// 1000 is the load's word for a stray row (tool/tga/load_tga.cpp).
constexpr int32_t kStopStrayRow = 1000;
constexpr int32_t kStopLooked = 1001;  // the look has seen what it needed
constexpr int32_t kStopSink = 1002;    // the consumer failed; why is in Pass::error

enum class Mode { look, forward, store };

// One load's work, reached through the callback's user data.
struct Pass {
    Mode mode = Mode::forward;
    PixelConverter converter;
    bool paletteRead = false;
    bool premultiplied = false;
    bool rgb = false;           // rows of red, green, blue, else RGBA
    uint8_t* scratch = nullptr;  // rgb: a row of RGBA on its way
    uint32_t width = 0;
    uint32_t rows = 0;       // rows this load delivers
    uint32_t delivered = 0;
    bool bottomUp = false;      // the rows come bottom row first
    uint8_t* buffer = nullptr;  // a row on its way
    const TgaRowStream::RowSink* sink = nullptr;
    RowStore* store = nullptr;  // store: where the rows wait, from the top
    std::string error;
    // look
    bool lookAlpha = false;
    bool anyAlpha = false;
    bool countOutside = false;
    uint64_t outside = 0;
    // progress over the whole picture
    const TgaProgress* progress = nullptr;
    uint64_t rowsBefore = 0;  // of the picture, delivered by earlier loads
    uint32_t height = 0;
};

bool anyAlphaIn(const uint8_t* rgba, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x)
        if (rgba[4 * x + 3] != 0) return true;
    return false;
}

int32_t take(Pass* p, const uint8_t* row, int32_t rowIndex) {
    uint8_t* out = p->buffer;
    const uint32_t outside = p->rgb ? p->converter.convertRgb(row, out, p->scratch, p->width)
                                    : p->converter.convert(row, out, p->width);
    if (p->mode == Mode::look) {
        p->outside += outside;
        if (p->lookAlpha && !p->anyAlpha) p->anyAlpha = anyAlphaIn(out, p->width);
        const bool seenEnough = (!p->lookAlpha || p->anyAlpha) && !p->countOutside;
        return seenEnough ? kStopLooked : 1;
    }
    if (p->premultiplied) unpremultiplyPixels(out, p->width);
    const uint32_t y = p->bottomUp ? p->rows - 1 - uint32_t(rowIndex) : uint32_t(rowIndex);
    const bool taken = p->mode == Mode::store ? p->store->put(y, out, &p->error)
                                              : (*p->sink)(y, out, &p->error);
    return taken ? 1 : kStopSink;
}

int32_t TGA_CALL receiveRow(uint32_t context, void* bitmap, const uint8_t* row, uint32_t flags,
                            int32_t rowIndex, int32_t rowsInBuffer, uint32_t userData) {
    (void)context;
    (void)flags;
    auto* p = reinterpret_cast<Pass*>(static_cast<uintptr_t>(userData));
    if (rowsInBuffer != 1 || rowIndex < 0 || static_cast<uint32_t>(rowIndex) != p->delivered ||
        static_cast<uint32_t>(rowIndex) >= p->rows)
        return kStopStrayRow;
    if (!p->paletteRead) {
        p->converter.takePalette(static_cast<const uint8_t*>(bitmap));
        p->paletteRead = true;
    }
    int32_t verdict;
    // Nothing may throw through the filter's frames.
    try {
        verdict = take(p, row, rowIndex);
    } catch (const std::exception& e) {
        p->error = e.what();
        verdict = kStopSink;
    }
    ++p->delivered;
    if (p->mode != Mode::look && p->progress != nullptr && *p->progress)
        (*p->progress)("reading", static_cast<int>((p->rowsBefore + p->delivered) * 100 / p->height));
    return verdict;
}

}  // namespace

uint64_t streamedRowBytes(uint64_t width, uint64_t height) {
    const uint64_t picture = width * height * 4;
    return std::min(picture, std::max(kHeldRowsBytes, kBandBytes)) + width * 4;
}

namespace {

// One load of rows first .. first + count - 1 (counted from the top; the
// whole picture for a run-length file). Returns the filter's result, with
// kStopLooked taken as success.
int32_t runLoad(const FilterModule& filter, const std::string& path, const TgaInfo& info,
                int32_t first, int32_t count, Pass* pass) {
    uint8_t* bitmap = kernelCreateBitmap(info.facts.width, info.facts.height,
                                         kernelBitmapDepthFor(info.facts.pixelDepth));
    if (bitmap == nullptr) return RESULT_NO_MEMORY;
    uint8_t request[LoadRequest::size];
    kernelInitLoadRequest(request, path.c_str(), bitmap, &receiveRow,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pass)),
                          kInputBufferBytes, first, count, 0);
    const int32_t code = filter.load(request);
    kernelDestroyBitmap(bitmap);
    return code == kStopLooked ? RESULT_OK : code;
}

}  // namespace

bool TgaRowStream::open(const FilterModule& filter, const std::string& path,
                        const TgaLoadOptions& options, const TgaProgress& progress, TgaLoad* load,
                        std::string* error) {
    filter_ = &filter;
    path_ = path;
    progress_ = progress;
    storedOrder_ = options.storedOrder;
    TgaLoadOptions streamed = options;
    // A streamed picture is never kept in part: the size rule is the strict one.
    streamed.keepPartial = false;
    if (!openTgaLoad(filter, path, streamed, &info_, load, error)) return false;
    const TgaFacts& facts = info_.facts;
    alpha_ = info_.alpha.kind != AlphaKind::none;
    load->rows = facts.height;
    load->rowsDecoded = facts.height;

    // An alpha channel that is 0 everywhere is unused, and indices beyond
    // the colour map are a warning (which --strict fails on before anything
    // is written): both are known only from every pixel.
    Pass look;
    look.mode = Mode::look;
    look.lookAlpha = alpha_;
    look.countOutside = facts.mapped();
    if (look.lookAlpha || look.countOutside) {
        std::vector<uint8_t> row(size_t(facts.width) * 4);
        look.converter = converterFor(facts, alpha_, storedOrder_);
        look.width = facts.width;
        look.rows = facts.height;
        look.buffer = row.data();
        if (progress) progress("looking at the pixels", -1);
        const int32_t code = runLoad(filter, path, info_, 0, int32_t(facts.height), &look);
        if (code != RESULT_OK) {
            load->code = code;
            *error = loadFailure(code, look.delivered, facts.height, facts);
            return false;
        }
        if (alpha_ && !look.anyAlpha) {
            alpha_ = false;
            load->notes.push_back(unusedAlphaNote());
        }
        if (look.outside > 0) load->warnings.push_back(outsideMapWarning(look.outside, facts));
    }
    load->code = RESULT_OK;
    load->image.width = facts.width;
    load->image.height = facts.height;
    load->image.channels = channelsFor(facts, alpha_);
    return true;
}

bool TgaRowStream::canDeliverRgb() const {
    return !(alpha_ && info_.alpha.kind == AlphaKind::premultiplied);
}

bool TgaRowStream::deliver(const std::string& spillFolder, const RowSink& sink, std::string* error,
                           bool rgb, bool anyOrder) {
    const TgaFacts& facts = info_.facts;
    const uint32_t width = facts.width;
    const uint32_t height = facts.height;
    rgb = rgb && canDeliverRgb();
    const size_t rowBytes = size_t(width) * (rgb ? 3 : 4);
    Pass pass;
    pass.converter = converterFor(facts, alpha_, storedOrder_);
    pass.premultiplied = alpha_ && info_.alpha.kind == AlphaKind::premultiplied;
    pass.rgb = rgb;
    std::vector<uint8_t> scratch(rgb && pass.converter.pixelBytes < 3 ? size_t(width) * 4 : 0);
    pass.scratch = scratch.data();
    pass.width = width;
    pass.height = height;
    pass.sink = &sink;
    pass.progress = &progress_;
    std::vector<uint8_t> row(rowBytes);
    pass.buffer = row.data();
    auto fail = [&](int32_t code) {
        fileFailed_ = code != kStopSink;
        *error = code == kStopSink ? pass.error
                                   : loadFailure(code, uint32_t(pass.rowsBefore) + pass.delivered,
                                                 height, facts);
        return false;
    };
    // The rows waiting in store, top first, to the sink.
    auto handOn = [&](RowStore& store, uint32_t top, uint32_t count) {
        for (uint32_t first = 0; first < count; first += store.bandRows()) {
            const uint32_t n = std::min(store.bandRows(), count - first);
            const uint8_t* rows = store.rows(first, n, error);
            if (rows == nullptr) return false;
            for (uint32_t i = 0; i < n; ++i)
                if (!sink(top + first + i, rows + rowBytes * i, error)) return false;
        }
        return true;
    };
    pass.bottomUp = !facts.topFirst();

    // A consumer that places each row where it belongs takes them as the
    // file stores them, in one load, with nothing held.
    if (facts.topFirst() || height == 0 || anyOrder) {
        pass.rows = height;
        const int32_t code = runLoad(*filter_, path_, info_, 0, int32_t(height), &pass);
        return code == RESULT_OK || fail(code);
    }
    pass.mode = Mode::store;
    RowStore store;
    pass.store = &store;
    // A band is a seek from the file's start, which reaches 2 GiB at most;
    // rows further in are read as a run-length file's are, from the start.
    const bool bandsReach = uint64_t(facts.pixelDataStart()) +
                                uint64_t(facts.pixelBytes()) * width * height <=
                            uint64_t(INT32_MAX);
    if (!facts.runLength() && bandsReach) {
        // Each band is loaded bottom row first and handed on from the top.
        const uint32_t band = rowsPerBand(rowBytes, height);
        if (!store.begin(band, rowBytes, spillFolder, error)) return false;
        for (uint32_t top = 0; top < height; top += band) {
            pass.rows = std::min(band, height - top);
            pass.delivered = 0;
            pass.rowsBefore = top;
            pass.paletteRead = false;
            const int32_t code =
                runLoad(*filter_, path_, info_, int32_t(top), int32_t(pass.rows), &pass);
            if (code != RESULT_OK) return fail(code);
            if (!handOn(store, top, pass.rows)) return false;
        }
        return true;
    }
    // The whole picture waits, held when small and spilled beside the output
    // when not, and is read back from the top.
    pass.rows = height;
    if (!store.begin(height, rowBytes, spillFolder, error)) return false;
    store.expectBottomFirst();
    const int32_t code = runLoad(*filter_, path_, info_, 0, int32_t(height), &pass);
    return (code == RESULT_OK || fail(code)) && handOn(store, 0, height);
}
