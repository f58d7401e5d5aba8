#include "tool/tga/load_session.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "kernel/kernel.h"
#include "tool/formats/format_writers.h"
#include "tool/rows/image.h"
#include "tool/tga/result_text.h"
#include "tool/tga/tga_header_rules.h"
#include "tool/tga/tga_pixels.h"

namespace {

// Pictures of up to this many bytes of RGBA are read once and held when
// their pixels must be looked at before a row is handed on.
constexpr uint64_t kReadOnceBytes = uint64_t(16) << 20;

// look: only counts what the rules need to know. forward: to the sink.
// store: to a row store, settled. keep: to a row store as converted, to be
// settled once the load has ended.
enum class Mode { look, forward, store, keep };

// One load's work, reached through the callback's user data.
struct Pass {
    Mode mode = Mode::forward;
    PixelConverter converter;
    bool paletteRead = false;
    bool premultiplied = false;  // colour to be divided by alpha
    bool rgb = false;            // rows of red, green, blue, else RGBA
    uint32_t width = 0;
    uint32_t rows = 0;  // rows this load delivers
    uint32_t delivered = 0;
    bool bottomUp = false;          // the rows come bottom row first
    std::vector<uint8_t> rgba;      // a row of RGBA on its way
    std::vector<uint8_t> rgbRow;    // rgb: the row handed on
    const RowSink* sink = nullptr;  // forward
    RowStore* store = nullptr;      // store and keep: where the rows wait
    std::string error;
    // look and keep
    const AlphaRule* alphaRule = nullptr;  // null: the alpha needs no look
    AlphaContent alpha;
    bool countOutside = false;
    uint64_t outside = 0;
    bool greyMap = false;  // every entry of the colour map is grey
    // progress over the whole picture
    const TgaProgress* progress = nullptr;
    uint64_t rowsBefore = 0;  // of the picture, delivered by earlier loads
    uint32_t height = 0;
};

int32_t take(Pass* p, const uint8_t* row, int32_t rowIndex) {
    const uint32_t y = p->bottomUp ? p->rows - 1 - uint32_t(rowIndex) : uint32_t(rowIndex);
    uint8_t* const rgba = p->rgba.data();
    if (p->mode == Mode::look || p->mode == Mode::keep) {
        p->outside += p->converter.convert(row, rgba, p->width);
        const auto settled = [p] { return p->alphaRule == nullptr || alphaSettled(*p->alphaRule, p->alpha); };
        if (!settled()) p->alpha.look(rgba, p->width);
        if (p->mode == Mode::keep)
            return p->store->put(y, rgba, &p->error) ? 1 : int32_t(FilterStop::host);
        const bool seenEnough = settled() && !p->countOutside;
        return seenEnough ? int32_t(FilterStop::looked) : 1;
    }
    const uint8_t* out = rgba;
    if (p->rgb && !p->premultiplied) {
        p->converter.convertRgb(row, p->rgbRow.data(), rgba, p->width);
        out = p->rgbRow.data();
    } else {
        p->converter.convert(row, rgba, p->width);
        if (p->premultiplied) unpremultiplyPixels(rgba, p->width);
        if (p->rgb) {
            packRow(rgba, p->width, 3, p->rgbRow.data());
            out = p->rgbRow.data();
        }
    }
    const bool taken = p->mode == Mode::store ? p->store->put(y, out, &p->error)
                                              : (*p->sink)(y, out, &p->error);
    return taken ? 1 : int32_t(FilterStop::host);
}

int32_t TGA_CALL receiveRow(uint32_t context, void* bitmap, const uint8_t* row, uint32_t flags,
                            int32_t rowIndex, int32_t rowsInBuffer, uint32_t userData) {
    (void)context;
    (void)flags;
    auto* p = reinterpret_cast<Pass*>(static_cast<uintptr_t>(userData));
    if (rowsInBuffer != 1 || rowIndex < 0 || static_cast<uint32_t>(rowIndex) != p->delivered)
        return int32_t(FilterStop::strayRow);
    // A kept load takes the rows the pixel data hold; the filter would go on
    // into the parts after them.
    if (static_cast<uint32_t>(rowIndex) >= p->rows)
        return int32_t(p->mode == Mode::keep && static_cast<uint32_t>(rowIndex) < p->height
                           ? FilterStop::dataEnd
                           : FilterStop::strayRow);
    if (!p->paletteRead) {
        p->converter.takePalette(static_cast<const uint8_t*>(bitmap));
        p->greyMap = p->converter.greyPalette();
        p->paletteRead = true;
    }
    int32_t verdict;
    // Nothing may throw through the filter's frames.
    try {
        verdict = take(p, row, rowIndex);
    } catch (const std::exception& e) {
        p->error = e.what();
        verdict = int32_t(FilterStop::host);
    }
    ++p->delivered;
    if (p->mode != Mode::look && p->progress != nullptr && *p->progress)
        (*p->progress)("reading", static_cast<int>((p->rowsBefore + p->delivered) * 100 / p->height));
    return verdict;
}

// One load of rows first .. first + count - 1 (counted from the top; the
// whole picture for a run-length file). Returns the filter's result, with
// a look that has seen enough taken as success.
int32_t runLoad(const FilterModule& filter, const std::string& path, const TgaInfo& info,
                int32_t first, int32_t count, Pass* pass) {
    const int32_t code = runFilterLoad(filter, path, info.facts, first, count, &receiveRow, pass);
    return code == int32_t(FilterStop::looked) ? RESULT_OK : code;
}

// The query (or the caller's, options.queried), the header's warnings and
// the refusal of a file whose bytes cannot hold its rows (unless
// options.keepPartial).
bool openLoad(const FilterModule& filter, const std::string& path, const TgaLoadOptions& options,
              TgaInfo* info, TgaLoad* load, std::string* error) {
    if (options.queried != nullptr)
        *info = *options.queried;
    else if (!queryTga(filter, path, info, error, &load->code))
        return false;
    info->alpha = alphaRuleFor(info->facts, options.alpha);
    for (const std::string& w : info->facts.warnings) load->warnings.push_back(w);
    // A picture without pixels has rows of no bytes, which no step after
    // this may be asked to divide by.
    if (const std::string empty = tgaSizeRefusal(info->facts.width, info->facts.height); !empty.empty()) {
        *error = empty;
        load->code = RESULT_BAD_FORMAT;
        return false;
    }
    // Nothing is allocated for what the file's bytes cannot hold.
    if (const Refusal refusal = sizeRefusal(info->facts, options.keepPartial)) {
        *error = refusal.words + " " + quoteResult(refusal.code);
        load->code = refusal.code;
        return false;
    }
    return true;
}

}  // namespace

uint64_t streamedRowBytes(uint64_t width, uint64_t height) {
    const uint64_t picture = width * height * 4;
    return std::min(picture, std::max(kHeldRowsBytes, kBandBytes)) + width * 4;
}

bool looksFirst(const TgaFacts& facts, const AlphaRule& rule) {
    return rule.needsLook() || facts.mapped();
}

namespace {

// Whether the picture is read once and held rather than looked at and read
// again: on a folder of small colour-mapped files the second read was a
// fifth of the time.
bool readsOnce(const TgaFacts& facts, const AlphaRule& rule) {
    return looksFirst(facts, rule) && uint64_t(facts.width) * facts.height * 4 <= kReadOnceBytes;
}

}  // namespace

uint64_t placedRowBytes(const TgaFacts& facts, const AlphaRule& rule) {
    const uint64_t row = uint64_t(facts.width) * 4;
    return (readsOnce(facts, rule) ? row * facts.height : 0) + row;
}

std::vector<int> possibleChannels(const TgaFacts& facts, const AlphaRule& rule, bool keepPartial) {
    std::vector<int> possible;
    // Rows that a damaged file never gave are transparent.
    const bool alphaMayStay = rule.readsCarrier() || keepPartial;
    for (const bool greyMap : {false, facts.mapped()})
        for (const bool alpha : {false, alphaMayStay}) {
            const int channels = channelsFor(facts, alpha, greyMap);
            if (std::find(possible.begin(), possible.end(), channels) == possible.end())
                possible.push_back(channels);
        }
    return possible;
}

bool keepsWhole(const TgaInfo& info, bool keepPartial) {
    return keepPartial &&
           (sizeRefusal(info.facts, false) ||
            (info.facts.runLength() && imageFitsMemory(info.facts.width, info.facts.height)));
}

bool TgaLoadSession::open(const FilterModule& filter, const std::string& path,
                          const TgaLoadOptions& options, const TgaProgress& progress,
                          TgaLoad* load, std::string* error) {
    filter_ = &filter;
    path_ = path;
    spillFolder_ = options.spillFolder;
    progress_ = progress;
    storedOrder_ = options.storedOrder;
    kept_ = false;
    // Only a picture kept whole is ever kept in part: the size rule is the
    // strict one for every other, which keepsWhole takes in.
    if (!openLoad(filter, path, options, &info_, load, error)) return false;
    if (keepsWhole(info_, options.keepPartial)) return keepWhole(true, load, error);
    const TgaFacts& facts = info_.facts;
    const AlphaRule& rule = info_.alpha;
    load->rows = facts.height;
    load->rowsDecoded = facts.height;

    // What the alpha holds decides whether it is used, and indices beyond
    // the colour map are a warning (which --strict fails on before anything
    // is written): both are known only from every pixel.
    if (readsOnce(facts, rule)) return keepWhole(false, load, error);
    Pass look;
    look.mode = Mode::look;
    look.alphaRule = rule.needsLook() ? &rule : nullptr;
    look.countOutside = facts.mapped();
    if (looksFirst(facts, rule)) {
        look.converter = converterFor(facts, rule.readsCarrier(), storedOrder_);
        look.width = facts.width;
        look.rows = facts.height;
        look.height = facts.height;
        look.rgba.resize(size_t(facts.width) * 4);
        if (progress) progress("looking at the pixels", -1);
        const int32_t code = runLoad(filter, path, info_, 0, int32_t(facts.height), &look);
        if (code != RESULT_OK) {
            load->code = code;
            *error = loadFailure(code, look.delivered, facts.height, facts);
            return false;
        }
        if (look.outside > 0) load->warnings.push_back(outsideMapWarning(look.outside, facts));
    }
    const AlphaVerdict verdict = alphaVerdict(rule, facts, look.alpha);
    alpha_ = verdict.alpha;
    if (!verdict.note.empty()) load->notes.push_back(verdict.note);
    load->code = RESULT_OK;
    load->shape = ImageShape{facts.width, facts.height, channelsFor(facts, alpha_, facts.mapped() && look.greyMap)};
    return true;
}

// One load into a row store; the alpha rule is settled once every row has
// come. With partial, a file that ends early leaves the rows it gave, and
// only a file that gives none fails.
bool TgaLoadSession::keepWhole(bool partial, TgaLoad* load, std::string* error) {
    const TgaFacts& facts = info_.facts;
    if (!imageFitsMemory(facts.width, facts.height)) {
        *error = "image of " + std::to_string(facts.width) + " x " + std::to_string(facts.height) +
                 " pixels is larger than this tool holds in memory";
        return false;
    }
    const AlphaRule& rule = info_.alpha;
    Pass pass;
    pass.mode = Mode::keep;
    pass.converter = converterFor(facts, rule.readsCarrier(), storedOrder_);
    pass.alphaRule = rule.needsLook() ? &rule : nullptr;
    pass.width = facts.width;
    // The rows wait in the order the file gives them, as many as its bytes
    // can hold: memory follows the rows delivered, never the header's word.
    pass.rows = partial ? rowsTheBytesHold(facts) : facts.height;
    pass.height = facts.height;
    pass.progress = &progress_;
    pass.store = &keptRows_;
    pass.rgba.resize(size_t(facts.width) * 4);
    if (!keptRows_.begin(pass.rows, size_t(facts.width) * 4, spillFolder_, error)) return false;
    const int32_t loaded = runLoad(*filter_, path_, info_, 0, int32_t(facts.height), &pass);
    const int32_t code = loaded == int32_t(FilterStop::dataEnd) ? RESULT_READ_FAILED : loaded;
    load->code = code;
    load->rows = facts.height;
    load->rowsDecoded = pass.delivered;
    const bool recoverable = partial && code == RESULT_READ_FAILED && pass.delivered > 0;
    load->partial = recoverable;
    if (code != RESULT_OK && !recoverable) {
        *error = code == int32_t(FilterStop::host)
                     ? pass.error
                     : loadFailure(code, pass.delivered, facts.height, facts);
        return false;
    }
    if (load->partial) load->damage = loadFailure(code, pass.delivered, facts.height, facts);
    if (pass.outside > 0) load->warnings.push_back(outsideMapWarning(pass.outside, facts));
    const AlphaVerdict verdict = alphaVerdict(rule, facts, pass.alpha);
    alpha_ = verdict.alpha;
    if (!verdict.note.empty()) load->notes.push_back(verdict.note);
    load->shape = ImageShape{facts.width, facts.height, channelsFor(facts, alpha_, facts.mapped() && pass.greyMap)};
    // Rows that a damaged file never delivered stay transparent.
    if (load->partial) load->shape.channels = load->shape.channels <= 2 ? 2 : 4;
    kept_ = true;
    return true;
}

// The kept rows, top first, settled: an alpha channel found unused made
// opaque, premultiplied colour divided out; the rows never given stay
// transparent.
bool TgaLoadSession::handOnKept(const RowNeeds& needs, const RowSink& sink, std::string* error) {
    const uint32_t width = info_.facts.width;
    // Alpha that the rule read but did not keep becomes opaque.
    const bool unusedAlpha = info_.alpha.readsCarrier() && !alpha_;
    const bool premultiplied = alpha_ && info_.alpha.kind == AlphaKind::premultiplied;
    std::vector<uint8_t> rgba(size_t(width) * 4);
    std::vector<uint8_t> rgb(needs.rgb ? size_t(width) * 3 : 0);
    const uint32_t height = info_.facts.height;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t given = info_.facts.topFirst() ? y : height - 1 - y;
        if (keptRows_.has(given)) {
            const uint8_t* row = keptRows_.row(given, error);
            if (row == nullptr) return false;
            std::copy_n(row, rgba.size(), rgba.data());
            if (unusedAlpha)
                for (uint32_t x = 0; x < width; ++x) rgba[4 * x + 3] = 255;
            if (premultiplied) unpremultiplyPixels(rgba.data(), width);
        } else {
            std::fill(rgba.begin(), rgba.end(), uint8_t(0));
        }
        const uint8_t* out = rgba.data();
        if (needs.rgb) {
            packRow(rgba.data(), width, 3, rgb.data());
            out = rgb.data();
        }
        if (!sink(y, out, error)) return false;
    }
    return true;
}

bool TgaLoadSession::deliver(const RowNeeds& needs, const RowSink& sink, std::string* error) {
    if (kept_) return handOnKept(needs, sink, error);
    const TgaFacts& facts = info_.facts;
    const uint32_t width = facts.width;
    const uint32_t height = facts.height;
    const size_t rowBytes = size_t(width) * (needs.rgb ? 3 : 4);
    Pass pass;
    pass.converter = converterFor(facts, alpha_, storedOrder_);
    pass.premultiplied = alpha_ && info_.alpha.kind == AlphaKind::premultiplied;
    pass.rgb = needs.rgb;
    pass.rgba.resize(size_t(width) * 4);
    pass.rgbRow.resize(needs.rgb ? rowBytes : 0);
    pass.width = width;
    pass.height = height;
    pass.sink = &sink;
    pass.progress = &progress_;
    pass.bottomUp = !facts.topFirst();
    auto fail = [&](int32_t code) {
        fileFailed_ = code != int32_t(FilterStop::host);
        *error = code == int32_t(FilterStop::host)
                     ? pass.error
                     : loadFailure(code, uint32_t(pass.rowsBefore) + pass.delivered, height, facts);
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

    // A sink that places each row where it belongs takes them as the file
    // stores them, in one load, with nothing held.
    if (facts.topFirst() || height == 0 || needs.anyOrder) {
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
        if (!store.begin(band, rowBytes, spillFolder_, error)) return false;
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
    if (!store.begin(height, rowBytes, spillFolder_, error)) return false;
    store.expectBottomFirst();
    const int32_t code = runLoad(*filter_, path_, info_, 0, int32_t(height), &pass);
    return (code == RESULT_OK || fail(code)) && handOn(store, 0, height);
}
