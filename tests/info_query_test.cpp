/*
 * Puts TGA headers in memory files, asks fltInfo about them and compares the result code and the
 * whole FileInfo record, byte for byte, with what is expected. runQuery places the handle,
 * installs the fault plan, traces the one call and returns an InfoRun for the caller to judge. The
 * expected record comes from expectedInfo, which lays the wanted fields over the same prefill the
 * query was given, so a stray write shows up as well as a wrong value. A table of headers feeds
 * the success test and a table of whole files the failure test; the other tests look at kernel
 * failures, the flag word and the handle's position.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filter/exports.h"
#include "host/bytes.h"
#include "host/host_records.h"
#include "host/result.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/read_support.h"

namespace {

using InfoQueryTest = KernelTest;

// What the host hands in: FileInfo records that already hold something.
std::vector<std::pair<const char*, Bytes>> prefills() {
    // One filling would not be enough: over zeros a stray write of zero goes unseen, and over 0xFF
    // a stray write of 0xFF does. Run over both, either write shows in at least one of them.
    return {{"zeros", Bytes(FileInfo::size, 0x00)},
            {"ones", Bytes(FileInfo::size, 0xFF)},
            {"pattern", patternBytes(FileInfo::size, 7)}};
}

// What is kept of a query after its file object has gone. runQuery's file is a local, so the trace
// and position are copied here before it returns.
struct InfoRun {
    int32_t result;
    Bytes info;
    std::vector<std::string> trace;
    int32_t positionAfter;
};

// Runs fltInfo over `file` with the handle placed at `startAt` (-1: end of
// the file) and FileInfo holding `prefill`.
InfoRun runQuery(const Bytes& file, const Bytes& prefill, int32_t startAt = 0,
                 const KernelFaultPlan& plan = {}) {
    OpenMemoryFile open(file, "mem:info.tga");
    if (startAt < 0)
        hostSeek(open.handle(), static_cast<int32_t>(file.size()), HOST_SEEK_START);
    else
        hostSeek(open.handle(), startAt, HOST_SEEK_START);
    // The plan goes in after the placing seek, so failSeek = 1 hits the query's own seek and not
    // the one made here.
    kernelSetFaultPlan(plan);

    InfoRun run;
    // The request points straight into this copy, so the query writes the record that is returned.
    // It must not be resized between building the request and reading the result.
    run.info = prefill;
    uint8_t request[InfoRequest::size];
    kernelInitInfoRequest(request, open.handle(), run.info.data());
    // Clearing the trace and recording around the single call keeps the placing seek out of it, so
    // tests can compare the trace with an exact list.
    kernelClearTrace();
    kernelSetTracing(true);
    run.result = fltInfo(request);
    kernelSetTracing(false);
    // Cleared on every run, so that a planned fault does not reach the next case of a table.
    kernelClearFaultPlan();
    run.trace = traceText();
    run.positionAfter = open.position();
    return run;
}

// The values expected in the record. The compression text and the 16-bit flag are not listed
// because expectedInfo derives them from format and bitsPerPixel. In the tables viewOrigin is 4
// when bit 5 of the descriptor is clear and 1 when it is set; colorOrder is 0 for palette order
// and 1 otherwise.
struct InfoFields {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint32_t imageSize;
    uint32_t viewOrigin;
    uint32_t colorOrder;
};

// "Run Length" in UTF-16, little-endian, with its terminating zero unit.
const uint8_t kRunLengthText[22] = {'R', 0, 'u', 0, 'n', 0, ' ', 0, 'L', 0, 'e', 0,
                                    'n', 0, 'g', 0, 't', 0, 'h', 0, 0,   0};

// The record that a query of a file with these fields leaves: the prefill
// with exactly the fields written.
Bytes expectedInfo(const Bytes& prefill, const InfoFields& f) {
    Bytes b = prefill;
    put32le(&b[FileInfo::format], f.format);
    put32le(&b[FileInfo::width], f.width);
    put32le(&b[FileInfo::height], f.height);
    put32le(&b[FileInfo::bitsPerPixel], f.bitsPerPixel);
    put32le(&b[FileInfo::imageSize], f.imageSize);
    put32le(&b[FileInfo::viewOrigin], f.viewOrigin);
    put32le(&b[FileInfo::colorOrder], f.colorOrder);
    // Ten characters and the zero unit make 11 units, 22 bytes. For a plain file nothing is
    // copied, so the prefill is expected to survive in the compression field.
    if (f.format == TGA_RLE) std::memcpy(&b[FileInfo::compression], kRunLengthText, sizeof kRunLengthText);
    // The bit is added to whatever flags the prefill held. At other depths the flag word is
    // expected to stay as it was, even if the bit was already set.
    if (f.bitsPerPixel == 16)
        put32le(&b[FileInfo::flags], get32le(&b[FileInfo::flags]) | FILEINFO_FLAG_16_BIT);
    return b;
}

// Names the fields that differ, so that a failure says which one is wrong.
std::string differences(const Bytes& have, const Bytes& want) {
    struct Field {
        const char* name;
        uint32_t offset;
        uint32_t size;
    };
    // The sizes here decide which bytes count as a field. A field added to the record must be
    // added here too, or a wrong value in it is reported as loose bytes.
    static const Field fields[] = {
        {"format", FileInfo::format, 4},       {"width", FileInfo::width, 4},
        {"height", FileInfo::height, 4},       {"bitsPerPixel", FileInfo::bitsPerPixel, 4},
        {"imageSize", FileInfo::imageSize, 4}, {"compression", FileInfo::compression, 22},
        {"viewOrigin", FileInfo::viewOrigin, 4}, {"colorOrder", FileInfo::colorOrder, 4},
        {"flags", FileInfo::flags, 4},
    };
    std::string out;
    // Marks the bytes that belong to a listed field, whether or not they differ, so that the
    // second loop reports just the bytes between and after the fields.
    std::vector<bool> named(FileInfo::size, false);
    for (const Field& f : fields) {
        for (uint32_t i = 0; i < f.size; ++i) named[f.offset + i] = true;
        if (std::memcmp(&have[f.offset], &want[f.offset], f.size) != 0)
            out += std::string(f.name) + ": have " + hexBytes(&have[f.offset], f.size) + ", want " +
                   hexBytes(&want[f.offset], f.size) + "; ";
    }
    // Catches writes outside the listed fields, one message per byte with its offset in the
    // record.
    for (uint32_t i = 0; i < FileInfo::size; ++i)
        if (!named[i] && have[i] != want[i])
            out += "byte " + std::to_string(i) + " not the host's: have " + hexBytes(&have[i], 1) +
                   ", want " + hexBytes(&want[i], 1) + "; ";
    // Empty when the two records agree. Both must hold at least FileInfo::size bytes, since the
    // comparisons index them without looking at their length.
    return out;
}

// The header is written to a file with nothing after it, so an accepted case also shows that the
// query does not need the map or the pixels that the header declares.
struct AcceptCase {
    const char* name;
    TgaHeader header;
    InfoFields want;
};

// Works on a copy, so it can wrap a header inside a table initializer. It changes header fields
// and adds no map bytes; a mapType of 0 with a nonzero length gives a header whose two map fields
// disagree.
TgaHeader withMap(TgaHeader h, uint8_t mapType, uint16_t length) {
    h.colorMapType = mapType;
    h.colorMapLength = length;
    h.colorMapEntrySize = 24;
    return h;
}

// Every field the query does not need at its largest: a 255-byte
// identification field and a 65535-entry map of 255-bit entries from index
// 65535, none of it in the file.
TgaHeader hugeIdAndMap() {
    // Type 1, 9 x 9 at 8 bits. Each row pads from 9 to 12 bytes, so the expected imageSize is 12 x
    // 9 = 108, and descriptor 0xFF has bit 5 set, so the expected origin is 1.
    TgaHeader h = tgaHeaderWithMap(1, 9, 9, 8, 65535, 65535, 255, 0xFF);
    h.idLength = 255;
    return h;
}

// For 24-bit 3x2 a row is 9 bytes, padded to 12, and two rows give 24. At 20000x65535 the size is
// 60000 x 65535 = 3932100000, which fits an unsigned 32-bit field but not a signed one. Palette
// order needs three things together: map type 1 once validated, a nonzero map length and 8 bits.
// So a colour-mapped file with length 0 reports 1, and so does a 24-bit file with a map.
const AcceptCase kAccepted[] = {
    // Sizes and imageSize: rows padded to 4 bytes at the file's depth.
    {"24-bit 1x1", tgaHeader(2, 1, 1, 24), {TGA_PLAIN, 1, 1, 24, 4, 4, 1}},
    {"24-bit 3x2", tgaHeader(2, 3, 2, 24), {TGA_PLAIN, 3, 2, 24, 24, 4, 1}},
    {"24-bit width 0", tgaHeader(2, 0, 7, 24), {TGA_PLAIN, 0, 7, 24, 0, 4, 1}},
    {"8-bit 5x3 pads each row to 8", tgaHeader(3, 5, 3, 8), {TGA_PLAIN, 5, 3, 8, 24, 4, 1}},
    {"16-bit 3x1 pads 6 to 8", tgaHeader(2, 3, 1, 16), {TGA_PLAIN, 3, 1, 16, 8, 4, 1}},
    {"32-bit 3x5", tgaHeader(2, 3, 5, 32), {TGA_PLAIN, 3, 5, 32, 60, 4, 1}},
    {"height 0", tgaHeader(2, 10, 0, 24), {TGA_PLAIN, 10, 0, 24, 0, 4, 1}},
    {"height 65535 unsigned", tgaHeader(2, 1, 65535, 32), {TGA_PLAIN, 1, 65535, 32, 262140, 4, 1}},

    // Each width limit, at the limit.
    {"8-bit at 64000", tgaHeader(3, 64000, 2, 8), {TGA_PLAIN, 64000, 2, 8, 128000, 4, 1}},
    {"16-bit at 32000", tgaHeader(2, 32000, 1, 16), {TGA_PLAIN, 32000, 1, 16, 64000, 4, 1}},
    {"24-bit at 20000", tgaHeader(2, 20000, 1, 24), {TGA_PLAIN, 20000, 1, 24, 60000, 4, 1}},
    {"32-bit at 16000", tgaHeader(2, 16000, 1, 32), {TGA_PLAIN, 16000, 1, 32, 64000, 4, 1}},
    // imageSize at the 32-bit unsigned edge.
    {"24-bit 20000x65535", tgaHeader(2, 20000, 65535, 24),
     {TGA_PLAIN, 20000, 65535, 24, 3932100000u, 4, 1}},
    {"8-bit 64000x65535", tgaHeader(3, 64000, 65535, 8),
     {TGA_PLAIN, 64000, 65535, 8, 4194240000u, 4, 1}},

    // Format code and compression text.
    {"type 9", withMap(tgaHeader(9, 2, 2, 8), 1, 4), {TGA_RLE, 2, 2, 8, 8, 4, 0}},
    {"type 10", tgaHeader(10, 2, 2, 24), {TGA_RLE, 2, 2, 24, 16, 4, 1}},
    {"type 11", tgaHeader(11, 2, 2, 8), {TGA_RLE, 2, 2, 8, 8, 4, 1}},
    {"type 10 at 16 bits", tgaHeader(10, 2, 2, 16), {TGA_RLE, 2, 2, 16, 8, 4, 1}},
    {"type 1", withMap(tgaHeader(1, 2, 2, 8), 1, 4), {TGA_PLAIN, 2, 2, 8, 8, 4, 0}},

    // Colour order: map type (after validation), map length and depth.
    {"colour-mapped with 256 entries", withMap(tgaHeader(1, 4, 4, 8), 1, 256),
     {TGA_PLAIN, 4, 4, 8, 16, 4, 0}},
    {"grey", tgaHeader(3, 4, 4, 8), {TGA_PLAIN, 4, 4, 8, 16, 4, 1}},
    {"colour-mapped, map length 0", withMap(tgaHeader(1, 4, 4, 8), 1, 0),
     {TGA_PLAIN, 4, 4, 8, 16, 4, 1}},
    {"8-bit true colour declaring a map", withMap(tgaHeader(2, 4, 4, 8), 1, 16),
     {TGA_PLAIN, 4, 4, 8, 16, 4, 0}},
    {"8-bit true colour, map type 0 with a length", withMap(tgaHeader(2, 4, 4, 8), 0, 16),
     {TGA_PLAIN, 4, 4, 8, 16, 4, 1}},
    {"24-bit true colour with a map", withMap(tgaHeader(2, 4, 4, 24), 1, 16),
     {TGA_PLAIN, 4, 4, 24, 48, 4, 1}},
    {"colour-mapped, map type corrected from 0", withMap(tgaHeader(1, 4, 4, 8), 0, 16),
     {TGA_PLAIN, 4, 4, 8, 16, 4, 0}},

    // Origin: bit 5 alone.
    {"descriptor 0x00", tgaHeader(2, 1, 1, 24, 0x00), {TGA_PLAIN, 1, 1, 24, 4, 4, 1}},
    {"descriptor 0x08", tgaHeader(2, 1, 1, 24, 0x08), {TGA_PLAIN, 1, 1, 24, 4, 4, 1}},
    {"descriptor 0x10", tgaHeader(2, 1, 1, 24, 0x10), {TGA_PLAIN, 1, 1, 24, 4, 4, 1}},
    {"descriptor 0x18", tgaHeader(2, 1, 1, 24, 0x18), {TGA_PLAIN, 1, 1, 24, 4, 4, 1}},
    {"descriptor 0xCF", tgaHeader(2, 1, 1, 24, 0xCF), {TGA_PLAIN, 1, 1, 24, 4, 4, 1}},
    {"descriptor 0x20", tgaHeader(2, 1, 1, 24, 0x20), {TGA_PLAIN, 1, 1, 24, 4, 1, 1}},
    {"descriptor 0x28", tgaHeader(2, 1, 1, 24, 0x28), {TGA_PLAIN, 1, 1, 24, 4, 1, 1}},
    {"descriptor 0x30, top-right", tgaHeader(2, 1, 1, 24, 0x30), {TGA_PLAIN, 1, 1, 24, 4, 1, 1}},
    {"descriptor 0x38", tgaHeader(2, 1, 1, 24, 0x38), {TGA_PLAIN, 1, 1, 24, 4, 1, 1}},
    {"descriptor 0xFF", tgaHeader(2, 1, 1, 24, 0xFF), {TGA_PLAIN, 1, 1, 24, 4, 1, 1}},

    // Fields at their extremes that the query does not follow.
    {"width 0, height 65535", tgaHeader(2, 0, 65535, 24), {TGA_PLAIN, 0, 65535, 24, 0, 4, 1}},
    {"header alone, huge id and map declared", hugeIdAndMap(), {TGA_PLAIN, 9, 9, 8, 108, 1, 0}},
};

// Holds a whole file rather than a header, because some cases are shorter than a header.
struct RejectCase {
    const char* name;
    Bytes file;
    int32_t want;
};

// With no pixels given, the file is exactly the 18 header bytes.
Bytes headerOnly(const TgaHeader& h) { return tgaFile(h, {}); }

// RESULT_BAD_FORMAT marks a header whose type, map type or mapping does not hold together;
// RESULT_FAILED marks a short header, a depth the query does not take or a width over the limit
// for its depth. A colour-mapped header with map type 0 is refused here because its map length is
// 0 as well; with length 16 the same header is accepted in the other table.
std::vector<RejectCase> rejectCases() {
    Bytes badMapType = headerOnly(tgaHeader(2, 4, 4, 24));
    // The map type is the second byte of a TGA header, and 2 is neither of the values 0 and 1 used
    // elsewhere.
    badMapType[1] = 2;
    Bytes shortHeader = headerOnly(tgaHeader(2, 4, 4, 24));
    shortHeader.pop_back();
    return {
        {"empty file", {}, RESULT_FAILED},
        {"17 bytes", shortHeader, RESULT_FAILED},
        {"map type 2", badMapType, RESULT_BAD_FORMAT},
        {"type 4", headerOnly(tgaHeader(4, 4, 4, 24)), RESULT_BAD_FORMAT},
        {"type 0", headerOnly(tgaHeader(0, 3, 2, 24)), RESULT_BAD_FORMAT},
        {"type 255", headerOnly(tgaHeader(255, 3, 2, 24)), RESULT_BAD_FORMAT},
        {"run-length colour-mapped without a map", headerOnly(tgaHeader(9, 3, 2, 8)), RESULT_BAD_FORMAT},
        {"colour-mapped at 16 bits", headerOnly(withMap(tgaHeader(1, 4, 4, 16), 1, 4)),
         RESULT_BAD_FORMAT},
        {"colour-mapped without a map", headerOnly(tgaHeader(1, 4, 4, 8)), RESULT_BAD_FORMAT},
        // Depths the host does not take.
        {"15-bit true colour", headerOnly(tgaHeader(2, 4, 4, 15)), RESULT_FAILED},
        {"depth 0", headerOnly(tgaHeader(2, 4, 4, 0)), RESULT_FAILED},
        {"depth 1", headerOnly(tgaHeader(3, 4, 4, 1)), RESULT_FAILED},
        {"depth 12", headerOnly(tgaHeader(2, 4, 4, 12)), RESULT_FAILED},
        {"depth 31", headerOnly(tgaHeader(2, 4, 4, 31)), RESULT_FAILED},
        {"depth 40", headerOnly(tgaHeader(10, 4, 4, 40)), RESULT_FAILED},
        {"depth 255", headerOnly(tgaHeader(2, 3, 2, 255)), RESULT_FAILED},
        // One above each width limit.
        {"8-bit at 64001", headerOnly(tgaHeader(3, 64001, 1, 8)), RESULT_FAILED},
        {"16-bit at 32001", headerOnly(tgaHeader(2, 32001, 1, 16)), RESULT_FAILED},
        {"24-bit at 20001", headerOnly(tgaHeader(2, 20001, 1, 24)), RESULT_FAILED},
        {"32-bit at 16001", headerOnly(tgaHeader(2, 16001, 1, 32)), RESULT_FAILED},
        {"run-length 32-bit at 16001", headerOnly(tgaHeader(10, 16001, 1, 32)), RESULT_FAILED},
        {"8-bit at 65535, height 65535", headerOnly(tgaHeader(3, 65535, 65535, 8)), RESULT_FAILED},
        {"32-bit at 65535", headerOnly(tgaHeader(10, 65535, 1, 32)), RESULT_FAILED},
        // A width that fits the 8-bit limit is still too wide for 16 bits.
        {"16-bit at 64000", headerOnly(tgaHeader(2, 64000, 1, 16)), RESULT_FAILED},
    };
}

}  // namespace

// Crosses every header with every prefill. The expected record starts from the same prefill, so
// the comparison covers the bytes the query must leave alone as well as the fields it fills.
TEST_F(InfoQueryTest, FillsEveryFieldAndLeavesTheRestOfTheRecord) {
    for (const AcceptCase& c : kAccepted) {
        for (const auto& [prefillName, prefill] : prefills()) {
            SCOPED_TRACE(std::string(c.name) + ", FileInfo prefilled with " + prefillName);
            const InfoRun run = runQuery(headerOnly(c.header), prefill);
            EXPECT_EQ(run.result, RESULT_OK) << "have " << run.result << ", want 1";
            const Bytes want = expectedInfo(prefill, c.want);
            EXPECT_TRUE(run.info == want) << differences(run.info, want);
        }
    }
}

// Compares the record with the prefill itself, so a query that fills some fields before it finds
// the fault would fail here even with the right result code.
TEST_F(InfoQueryTest, FailureLeavesFileInfoUntouched) {
    for (const RejectCase& c : rejectCases()) {
        for (const auto& [prefillName, prefill] : prefills()) {
            SCOPED_TRACE(std::string(c.name) + ", FileInfo prefilled with " + prefillName);
            const InfoRun run = runQuery(c.file, prefill);
            EXPECT_EQ(run.result, c.want) << "have " << run.result << ", want " << c.want;
            EXPECT_TRUE(run.info == prefill) << differences(run.info, prefill);
        }
    }
}

// A kernel's failure is a read failure, told apart from a file that is too
// short to hold a header; either way FileInfo keeps what it held.
TEST_F(InfoQueryTest, KernelFailuresAreReadFailures) {
    struct KernelFailure {
        const char* name;
        uint32_t misreportedCount;  // of the header read, unless the seek fails
        bool seekFails;
        int32_t want;
        std::vector<std::string> wantTrace;
    };
    const std::vector<std::string> seekAndRead{"seek(0,0)", "read(18)"};
    // The header is 18 bytes, which sets the boundary: a count of 17 means a short file and gives
    // RESULT_FAILED, while 19 is more than was asked and can only be a fault, as are the counts
    // that are negative when read as signed.
    const KernelFailure cases[] = {
        {"read reports -1", 0xFFFFFFFFu, false, RESULT_READ_FAILED, seekAndRead},
        {"read reports the lowest negative count", 0x80000000u, false, RESULT_READ_FAILED, seekAndRead},
        {"read reports one byte more than asked", 19, false, RESULT_READ_FAILED, seekAndRead},
        {"read reports one byte fewer", 17, false, RESULT_FAILED, seekAndRead},
        {"seek fails: no header is read from wherever the handle stands", 0, true, RESULT_READ_FAILED,
         {"seek(0,0)"}},
    };
    // 18 header bytes and 189 of pixels. The handle starts at 40, so a query that ignored the
    // failed seek would find plenty of bytes there to take for a header.
    const Bytes file = tgaFile(tgaHeader(2, 7, 9, 24), patternBytes(7 * 9 * 3, 4));
    for (const KernelFailure& c : cases) {
        SCOPED_TRACE(c.name);
        KernelFaultPlan plan;
        // Faults are counted from 1, so both plans strike the first seek or the first read of the
        // query.
        if (c.seekFails) {
            plan.failSeek = 1;
        } else {
            plan.misreportRead = 1;
            plan.misreportedReadCount = c.misreportedCount;
        }
        const Bytes prefill = patternBytes(FileInfo::size, 9);
        const InfoRun run = runQuery(file, prefill, 40, plan);
        EXPECT_EQ(run.result, c.want);
        EXPECT_EQ(run.trace, c.wantTrace);
        EXPECT_TRUE(run.info == prefill) << differences(run.info, prefill);
    }
}

// Covers the flag word alone, with bits set beforehand. For 0x12345001 at 16 bits the query must
// add 0x800 and give 0x12345801; at the other depths the word must come back unchanged.
TEST_F(InfoQueryTest, SixteenBitFlagIsOnlyEverAdded) {
    struct FlagCase {
        const char* name;
        uint8_t depth;
        uint32_t flagsBefore;
        uint32_t want;
    };
    const FlagCase cases[] = {
        {"16-bit sets the bit", 16, 0x00000000, 0x00000800},
        {"16-bit keeps the other bits", 16, 0x12345001, 0x12345801},
        {"16-bit with the bit already set", 16, 0xFFFFFFFF, 0xFFFFFFFF},
        {"8-bit leaves the bit clear", 8, 0x00000001, 0x00000001},
        {"8-bit does not clear the bit", 8, 0x00000800, 0x00000800},
        {"24-bit does not clear the bit", 24, 0xFFFFFFFF, 0xFFFFFFFF},
        {"32-bit leaves the flags", 32, 0x00010000, 0x00010000},
    };
    for (const FlagCase& c : cases) {
        Bytes prefill(FileInfo::size, 0);
        put32le(&prefill[FileInfo::flags], c.flagsBefore);
        const InfoRun run = runQuery(headerOnly(tgaHeader(c.depth == 8 ? 3 : 2, 2, 2, c.depth)), prefill);
        // Stops here on failure, since the flags of a refused query would say nothing about the
        // bit.
        ASSERT_EQ(run.result, RESULT_OK) << c.name;
        const uint32_t have = get32le(&run.info[FileInfo::flags]);
        EXPECT_EQ(have, c.want) << c.name << ": flags have 0x" << std::hex << have << ", want 0x" << c.want;
    }
}

TEST_F(InfoQueryTest, ReadsTheHeaderFromTheStartWhereverTheHandleStands) {
    // Pixel data after the header must not be taken for it.
    const Bytes file = tgaFile(tgaHeader(10, 7, 9, 32, 0x20), patternBytes(300, 3));
    struct StartCase {
        const char* name;
        int32_t startAt;
    };
    for (const StartCase& s : {StartCase{"at 0", 0}, StartCase{"inside the header", 5},
                               StartCase{"inside the pixels", 100}, StartCase{"at the end", -1}}) {
        SCOPED_TRACE(s.name);
        const Bytes prefill(FileInfo::size, 0);
        const InfoRun run = runQuery(file, prefill, s.startAt);
        ASSERT_EQ(run.result, RESULT_OK);
        // 7 pixels of 4 bytes make 28 bytes a row, already a multiple of 4, and 9 rows give 252.
        const Bytes want = expectedInfo(prefill, {TGA_RLE, 7, 9, 32, 252, 1, 1});
        EXPECT_TRUE(run.info == want) << differences(run.info, want);
        // One seek to 0, one header read, nothing else; the handle is left
        // after the header, open.
        EXPECT_EQ(run.trace, (std::vector<std::string>{"seek(0,0)", "read(18)"}));
        EXPECT_EQ(run.positionAfter, 18) << "handle position after the query";
    }
}

TEST_F(InfoQueryTest, HandleIsNeitherClosedNorMovedBackOnFailure) {
    // wantPosition is where the header read stops: 18 after a full header, or the file's length
    // when it is shorter, as with the 10-byte file.
    struct PositionCase {
        const char* name;
        Bytes file;
        int32_t wantPosition;
    };
    const PositionCase cases[] = {
        {"short header", Bytes(10, 2), 10},
        {"rejected header", headerOnly(tgaHeader(7, 1, 1, 24)), 18},
        {"width beyond the limit", tgaFile(tgaHeader(2, 20001, 1, 24), Bytes(40, 0)), 18},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the file is opened, so the difference afterwards is this test's handle
        // alone.
        const int32_t openBefore = kernelOpenHandles();
        OpenMemoryFile open(c.file, "mem:keep.tga");
        // Starting at 3 makes a query that put the handle back visible: it would leave 3, not 10
        // or 18.
        hostSeek(open.handle(), 3, HOST_SEEK_START);
        Bytes info(FileInfo::size, 0);
        uint8_t request[InfoRequest::size];
        kernelInitInfoRequest(request, open.handle(), info.data());
        // Any failure will do here; the exact codes are checked by the table of rejected files.
        EXPECT_NE(fltInfo(request), RESULT_OK);
        EXPECT_EQ(kernelOpenHandles(), openBefore + 1) << "the host's handle was closed";
        EXPECT_EQ(open.position(), c.wantPosition);
    }
}
