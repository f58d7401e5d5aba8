/*
 * Runs encodeRleRow on single pixel rows and compares the bytes it writes with packets worked out
 * by hand, listed as headers or produced by a second encoder. The helper encode() makes one call
 * under tracing and gathers result, file contents, service calls and buffer state in an
 * EncodeOutcome, which expectCleanEncoding checks for the rules that successful rows share. Rows
 * come from letters, generated stretches or random numbers with a fixed seed. A packet header
 * below 0x80 announces header + 1 literal pixels; one from 0x80 up announces a single pixel
 * repeated header - 0x7F times.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/result.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/save_host.h"
#include "write/rle_encoder.h"

namespace {

using RleEncoderTest = KernelTest;

// Opened with truncation for each encode() call, so what is read back afterwards belongs to that
// one row.
constexpr const char* kFile = "mem:rows.tga";
// Fills the output buffer before encoding, so that a byte the encoder changed beyond its result
// stands out.
constexpr uint8_t kUntouched = 0xEE;

// ---- Running the encoder on one row ------------------------------------------

struct EncodeOutcome {
    // These defaults hold until encode() fills them in; a run that fails before its write keeps
    // writes and encodedLength at 0.
    int32_t result = 0;
    Bytes written;                    // what reached the file
    std::vector<std::string> calls;   // service calls other than free, in order
    // A failed allocation is left out, which lets this list be compared with freed after failures
    // as well.
    std::vector<uint32_t> allocated;  // blocks that hostAlloc handed out
    std::vector<uint32_t> freed;      // blocks given to hostFree
    uint32_t writes = 0;
    // Taken from the write request and not from the file, so a short write still shows the full
    // length: 15 asked for while written holds 14.
    uint32_t encodedLength = 0;       // what the write asked for
    bool rowUnchanged = false;
    bool outputMatchesFile = false;   // the output buffer starts with what was written
    bool tailUntouched = false;       // and holds its old bytes after the encoding
};

// Encodes one row and reports what happened. The row must hold whole pixels of the given depth. A
// null plan runs without injected faults.
EncodeOutcome encode(const Bytes& row, int32_t bitsPerPixel, const KernelFaultPlan* plan = nullptr) {
    // The worst case is a header for each pixel: AB at 8 bits becomes 00 A 00 B, four bytes for a
    // row of two, which is exactly what the output size below allows.
    const uint32_t pixelBytes = static_cast<uint32_t>(bitsPerPixel) / 8;
    const uint32_t rowBytes = static_cast<uint32_t>(row.size());
    // Exactly the room the caller owes: a longer encoding overruns it.
    Bytes output(rowBytes + rowBytes / pixelBytes, kUntouched);
    const Bytes rowBefore = row;

    const HostHandle file = hostOpen(kFile, HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE | HOST_OPEN_TRUNCATE,
                                     HOST_PERMIT_WRITE);
    EXPECT_NE(file, HOST_INVALID_HANDLE);
    // Faults are armed only once the file is open, so that they strike the encoder's own calls,
    // and cleared again before it is closed.
    if (plan) kernelSetFaultPlan(*plan);
    kernelClearTrace();
    // Tracing surrounds the encoder call alone; otherwise opening and closing the file would show
    // up in calls and upset the exact comparisons in the tests.
    kernelSetTracing(true);
    EncodeOutcome out;
    out.result = encodeRleRow(file, row.data(), output.data(), rowBytes, bitsPerPixel);
    kernelSetTracing(false);
    kernelClearFaultPlan();

    // The printed trace and the trace entries run in step: text[i] describes entry i.
    const std::vector<std::string> text = traceText();
    for (uint32_t i = 0; i < kernelTraceSize(); ++i) {
        const KernelTraceEntry e = kernelTraceEntry(i);
        // Frees stay out of calls because the tests do not prescribe their order or position, only
        // which blocks are released.
        if (e.service == SERVICE_FREE) {
            out.freed.push_back(e.args[0]);
            continue;
        }
        out.calls.push_back(text[i]);
        if (e.service == SERVICE_ALLOC && e.result != 0) out.allocated.push_back(e.result);
        if (e.service == SERVICE_WRITE) {
            ++out.writes;
            out.encodedLength = e.args[2];
        }
    }
    // The file is closed before its contents are fetched, so the comparison sees its final state.
    hostClose(file);
    out.written = SaveHost::memoryFile(kFile);

    out.rowUnchanged = row == rowBefore;
    // Without a write the length is 0 and the whole buffer has to be untouched. The cap keeps the
    // start of the tail scan inside the buffer even when the requested length exceeds it.
    const size_t length = std::min<size_t>(out.encodedLength, output.size());
    // The size test comes first, since std::equal would otherwise read past the output buffer.
    out.outputMatchesFile = out.written.size() <= output.size() &&
                            std::equal(out.written.begin(), out.written.end(), output.begin());
    out.tailUntouched = std::all_of(output.begin() + static_cast<ptrdiff_t>(length), output.end(),
                                    [](uint8_t b) { return b == kUntouched; });
    return out;
}

// The checks that hold for every complete encoding.
void expectCleanEncoding(const EncodeOutcome& out) {
    EXPECT_EQ(out.result, RESULT_OK) << "have " << out.result << ", want 1";
    EXPECT_EQ(out.writes, 1u) << "one write per row";
    EXPECT_EQ(out.written.size(), out.encodedLength) << "the write must go through in full";
    EXPECT_EQ(out.allocated.size(), 3u) << "three work buffers";
    // Sorting makes the order of release irrelevant, while a block freed twice or not at all still
    // leaves the two lists different.
    std::vector<uint32_t> a = out.allocated, f = out.freed;
    std::sort(a.begin(), a.end());
    std::sort(f.begin(), f.end());
    EXPECT_EQ(a, f) << "every work buffer freed once";
    EXPECT_TRUE(out.rowUnchanged) << "the row is only read";
    EXPECT_TRUE(out.outputMatchesFile) << "the file gets the output buffer's first bytes";
    EXPECT_TRUE(out.tailUntouched) << "output bytes beyond the encoded length were changed";
}

// ---- Pixels --------------------------------------------------------------------

// The pixel that a letter stands for, pixelBytes bytes wide; different
// letters differ in every byte.
Bytes letterPixel(char letter, uint32_t pixelBytes) {
    Bytes p(pixelBytes);
    // At 24 bits A (0x41) becomes 41 52 63 and B becomes 42 53 64. The step of 17 also makes the
    // bytes within a pixel differ, so swapped or misaligned bytes show.
    for (uint32_t k = 0; k < pixelBytes; ++k) p[k] = static_cast<uint8_t>(letter + 17 * k);
    return p;
}

// Builds the input side of a case; encodedFromNotation uses the same letterPixel for the expected
// side, so a letter means the same bytes in both.
Bytes letterRow(const std::string& letters, uint32_t pixelBytes) {
    Bytes row;
    for (char c : letters) {
        const Bytes p = letterPixel(c, pixelBytes);
        row.insert(row.end(), p.begin(), p.end());
    }
    return row;
}

// "01 A B 00 C": two-character tokens are header bytes in hexadecimal,
// one-character tokens stand for the letter's pixel.
Bytes encodedFromNotation(const std::string& notation, uint32_t pixelBytes) {
    Bytes out;
    size_t i = 0;
    // At one byte per pixel "01 A B 00 C" yields 01 41 42 00 43. Token length alone decides the
    // meaning, so a header needs both digits even when it is below 0x10.
    while (i < notation.size()) {
        if (notation[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = notation.find(' ', i);
        if (end == std::string::npos) end = notation.size();
        const std::string token = notation.substr(i, end - i);
        if (token.size() == 1) {
            const Bytes p = letterPixel(token[0], pixelBytes);
            out.insert(out.end(), p.begin(), p.end());
        } else {
            out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
        }
        i = end;
    }
    return out;
}

// Pixel i of a stretch in which no two neighbours are equal; its first byte
// is never 0.
void appendStretchPixel(Bytes& row, uint32_t i, uint32_t pixelBytes) {
    // The first byte cycles through 1 to 255: pixel 254 gets 255 and pixel 255 gets 1. Neighbours
    // therefore differ in this byte even where the remaining bytes, which change every eight
    // pixels, are equal.
    row.push_back(static_cast<uint8_t>(i % 255 + 1));
    for (uint32_t k = 1; k < pixelBytes; ++k) row.push_back(static_cast<uint8_t>((i >> 3) * 13 + k * 29));
}

// A pixel equal to none of the stretch's: its first byte is 0.
Bytes otherPixel(uint32_t pixelBytes) {
    Bytes p(pixelBytes, 0x5C);
    p[0] = 0x00;
    return p;
}

// One, two, three and four bytes per pixel; the tests divide by 8 to get the pixel size.
constexpr int32_t kDepths[] = {8, 16, 24, 32};

// ---- A straightforward encoder by the state table ---------------------------

Bytes referenceEncode(const Bytes& row, uint32_t pixelBytes) {
    // The row needs at least one pixel, because pixel 0 is fetched before the count is looked at.
    // Pixels are copied out as byte vectors, so comparing them covers all their bytes.
    const uint32_t count = static_cast<uint32_t>(row.size() / pixelBytes);
    Bytes out;
    auto pixelAt = [&](uint32_t i) { return Bytes(row.begin() + i * pixelBytes, row.begin() + (i + 1) * pixelBytes); };
    // Writes a raw packet of one pixel, used for a lone pixel and for a last pixel that differs
    // from its predecessor.
    auto rawOne = [&](const Bytes& p) {
        out.push_back(0x00);
        out.insert(out.end(), p.begin(), p.end());
    };
    Bytes literal;  // pending literal pixels
    // Cuts the pending pixels into raw packets of at most 128, so 129 of them give headers 7F and
    // 00. With nothing pending it writes nothing, which lets callers flush unconditionally before
    // a run.
    auto flushLiteral = [&]() {
        const uint32_t pixels = static_cast<uint32_t>(literal.size() / pixelBytes);
        for (uint32_t done = 0; done < pixels;) {
            const uint32_t k = std::min(128u, pixels - done);
            out.push_back(static_cast<uint8_t>(k - 1));
            out.insert(out.end(), literal.begin() + done * pixelBytes, literal.begin() + (done + k) * pixelBytes);
            done += k;
        }
        literal.clear();
    };
    // Splits a run the same way but stores the pixel once per packet: 200 equal pixels become FF
    // for 128 and C7 for the other 72.
    auto emitRun = [&](const Bytes& p, uint32_t length) {
        while (length > 0) {
            const uint32_t k = std::min(128u, length);
            out.push_back(static_cast<uint8_t>(0x80 + k - 1));
            out.insert(out.end(), p.begin(), p.end());
            length -= k;
        }
    };

    // The pixel in hand is not yet in literal, since the next one decides whether it starts a run
    // or joins the pending pixels.
    Bytes previous = pixelAt(0);
    if (count == 1) {
        rawOne(previous);
        return out;
    }
    // Counts the repeats after the first pixel of a run, hence the + 1 when the run is emitted.
    uint32_t repeat = 0;
    for (uint32_t i = 1; i < count; ++i) {
        const Bytes current = pixelAt(i);
        const bool last = i == count - 1;
        if (current == previous) {
            ++repeat;
            if (last) {
                // Pending pixels precede the run in the row, so they have to go out first.
                flushLiteral();
                emitRun(previous, repeat + 1);
            }
            continue;
        }
        // A run has just ended. The current pixel is not emitted unless the row ends here, as it
        // may begin the next run: AABB gives 81 A 81 B.
        if (repeat > 0) {
            flushLiteral();
            emitRun(previous, repeat + 1);
            repeat = 0;
            if (last) rawOne(current);
        } else {
            // Two different neighbours with no run open: the earlier one is now known to be
            // literal. For ABC, A and then B are collected; at C the row ends, so 01 A B is
            // flushed.
            literal.insert(literal.end(), previous.begin(), previous.end());
            if (last) {
                flushLiteral();
                // The last pixel gets a packet of its own and is not added to the pending ones,
                // which is why ABC ends in 00 C and not in a single 02 packet.
                rawOne(current);
            }
        }
        previous = current;
    }
    return out;
}

// ---- Worked examples ------------------------------------------------------------

struct LetterCase {
    // Letters, one per pixel, so that a single table serves all pixel sizes.
    const char* row;
    // In the notation that encodedFromNotation reads.
    const char* encoded;
};

const LetterCase kLetterCases[] = {
    {"A", "00 A"},
    {"AA", "81 A"},
    {"AB", "00 A 00 B"},
    {"ABC", "01 A B 00 C"},
    {"AAB", "81 A 00 B"},
    {"ABB", "00 A 81 B"},
    {"ABA", "01 A B 00 A"},
    {"ABAB", "02 A B A 00 B"},
    {"AAAA", "83 A"},
    {"AABB", "81 A 81 B"},
    {"AABC", "81 A 00 B 00 C"},
    {"ABBB", "00 A 82 B"},
    {"ABBC", "00 A 81 B 00 C"},
    {"AAABB", "82 A 81 B"},
    {"ABCCCD", "01 A B 82 C 00 D"},
    {"ABCCDE", "01 A B 81 C 00 D 00 E"},
    {"AABCDD", "81 A 01 B C 81 D"},
    {"ABBBCD", "00 A 82 B 00 C 00 D"},
    {"ABCDDEFGG", "02 A B C 81 D 01 E F 81 G"},
};

// Repeats the whole table at each depth: the headers stay the same and only the width of the
// pixels between them changes.
TEST_F(RleEncoderTest, WorkedExamplesAtEveryPixelSize) {
    for (int32_t depth : kDepths) {
        const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
        for (const LetterCase& c : kLetterCases) {
            SCOPED_TRACE(std::string(c.row) + " at " + std::to_string(depth) + " bits");
            const EncodeOutcome out = encode(letterRow(c.row, pixelBytes), depth);
            expectCleanEncoding(out);
            const Bytes want = encodedFromNotation(c.encoded, pixelBytes);
            EXPECT_EQ(hexBytes(out.written), hexBytes(want))
                << "have " << hexBytes(out.written) << ", want " << c.encoded;
        }
    }
}

TEST_F(RleEncoderTest, WorkBuffersArePixelPixelAndRowSized) {
    for (int32_t depth : kDepths) {
        SCOPED_TRACE(depth);
        const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
        const EncodeOutcome out = encode(letterRow("ABCCD", pixelBytes), depth);
        // Stops here on a different count, since the checks below index the four calls.
        ASSERT_EQ(out.calls.size(), 4u);
        const std::string p = std::to_string(pixelBytes);
        EXPECT_EQ(out.calls[0], "alloc(" + p + ")");
        EXPECT_EQ(out.calls[1], "alloc(" + p + ")");
        // The third buffer is as large as the row: five pixels, so 15 bytes at 24 bits.
        EXPECT_EQ(out.calls[2], "alloc(" + std::to_string(5 * pixelBytes) + ")");
        EXPECT_EQ(out.calls[3], "write(" + std::to_string(out.written.size()) + ")");
    }
}

TEST_F(RleEncoderTest, PixelsThatDifferInAnyOneByteAreDifferent) {
    {
        SCOPED_TRACE("24-bit worked example");
        const EncodeOutcome out =
            encode(hexToBytes("01 02 03 01 02 03 01 02 03 04 05 06 07 08 09"), 24);
        expectCleanEncoding(out);
        EXPECT_EQ(hexBytes(out.written), "82 01 02 03 00 04 05 06 00 07 08 09");
    }
    {
        SCOPED_TRACE("24-bit pixels differing in the last byte");
        const EncodeOutcome out = encode(hexToBytes("01 02 03 01 02 04"), 24);
        expectCleanEncoding(out);
        EXPECT_EQ(hexBytes(out.written), "00 01 02 03 00 01 02 04");
    }
    // P Q Q P, Q differing from P in byte k only: a compare that missed
    // byte k would merge everything into one run.
    for (int32_t depth : kDepths) {
        const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
        for (uint32_t k = 0; k < pixelBytes; ++k) {
            SCOPED_TRACE(std::to_string(depth) + " bits, byte " + std::to_string(k));
            Bytes p(pixelBytes);
            for (uint32_t b = 0; b < pixelBytes; ++b) p[b] = static_cast<uint8_t>(0x30 + b);
            Bytes q = p;
            // Flipping a single bit is the smallest difference a byte can have. At 24 bits with k
            // = 2, P is 30 31 32 and Q is 30 31 33.
            q[k] ^= 0x01;
            Bytes row;
            for (const Bytes* px : {&p, &q, &q, &p}) row.insert(row.end(), px->begin(), px->end());
            // The expected packets are 00 P, 81 Q, 00 P; the run in the middle also shows that
            // equal pixels are still joined.
            Bytes want{0x00};
            want.insert(want.end(), p.begin(), p.end());
            want.push_back(0x81);
            want.insert(want.end(), q.begin(), q.end());
            want.push_back(0x00);
            want.insert(want.end(), p.begin(), p.end());
            const EncodeOutcome out = encode(row, depth);
            expectCleanEncoding(out);
            EXPECT_EQ(hexBytes(out.written), hexBytes(want));
        }
    }
}

// ---- Long stretches ---------------------------------------------------------------

// A row of `literal` pixels with no equal neighbours followed by `run` equal
// pixels of another value, and the packet headers it must become. Each
// header takes its pixels from the row in order: a raw header carries them,
// a run header carries the first of them.
struct StretchCase {
    // Used in the trace message to tell the cases apart.
    const char* name;
    uint32_t literal;
    uint32_t run;
    std::vector<uint8_t> headers;
};

// Gives the header the stated number of times followed by tail, for rows whose full packets are
// too many to list.
std::vector<uint8_t> repeated(uint8_t header, uint32_t times, std::vector<uint8_t> tail) {
    std::vector<uint8_t> h(times, header);
    h.insert(h.end(), tail.begin(), tail.end());
    return h;
}

std::vector<StretchCase> stretchCases() {
    return {
        {"run of 2", 0, 2, {0x81}},
        {"run of 128", 0, 128, {0xFF}},
        {"run of 129", 0, 129, {0xFF, 0x80}},
        {"run of 200", 0, 200, {0xFF, 0xC7}},
        {"run of 256", 0, 256, {0xFF, 0xFF}},
        {"run of 257", 0, 257, {0xFF, 0xFF, 0x80}},
        {"literal of 1 before a run", 1, 2, {0x00, 0x81}},
        {"literal of 128 before a run", 128, 2, {0x7F, 0x81}},
        {"literal of 129 before a run", 129, 2, {0x7F, 0x00, 0x81}},
        {"literal of 200 before a run", 200, 2, {0x7F, 0x47, 0x81}},
        {"literal of 256 before a run", 256, 2, {0x7F, 0x7F, 0x81}},
        {"literal of 128 before a run of 129", 128, 129, {0x7F, 0xFF, 0x80}},
        {"128 different pixels", 128, 0, {0x7E, 0x00}},
        {"129 different pixels", 129, 0, {0x7F, 0x00}},
        {"130 different pixels", 130, 0, {0x7F, 0x00, 0x00}},
        {"B then 129 times A", 1, 129, {0x00, 0xFF, 0x80}},
        {"32767 equal pixels", 0, 32767, repeated(0xFF, 255, {0xFE})},
        {"32768 equal pixels", 0, 32768, repeated(0xFF, 256, {})},
        {"65535 equal pixels", 0, 65535, repeated(0xFF, 511, {0xFE})},
        {"65535 different pixels", 65535, 0, repeated(0x7F, 511, {0x7D, 0x00})},
        {"literal of 40000 before a run of 25535", 40000, 25535,
         [] {
             // 40000 is 312 * 128 + 64, so the last raw header is 3F; 25535 is 199 * 128 + 63, so
             // the last run header is 0x80 + 62 = BE.
             std::vector<uint8_t> h = repeated(0x7F, 312, {0x3F});
             const std::vector<uint8_t> r = repeated(0xFF, 199, {0xBE});
             h.insert(h.end(), r.begin(), r.end());
             return h;
         }()},
    };
}

TEST_F(RleEncoderTest, PendingStretchesAreCutIntoPacketsOfAtMost128) {
    for (int32_t depth : kDepths) {
        const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
        for (const StretchCase& c : stretchCases()) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(depth) + " bits");
            Bytes row;
            for (uint32_t i = 0; i < c.literal; ++i) appendStretchPixel(row, i, pixelBytes);
            // Its zero first byte sets it apart from the last stretch pixel, so the run cannot
            // grow backwards into the literal part.
            const Bytes x = otherPixel(pixelBytes);
            for (uint32_t i = 0; i < c.run; ++i) row.insert(row.end(), x.begin(), x.end());

            Bytes want;
            uint32_t pixel = 0;
            // Expands the headers by walking the row. For 129 literals and a run of 2, header 7F
            // takes pixels 0 to 127, 00 takes pixel 128 and 81 takes pixel 129 while moving on by
            // two.
            for (uint8_t h : c.headers) {
                const uint32_t covers = (h & 0x7Fu) + 1;
                want.push_back(h);
                const auto from = row.begin() + pixel * pixelBytes;
                want.insert(want.end(), from, from + ((h & 0x80) ? 1 : covers) * pixelBytes);
                pixel += covers;
            }
            // Guards the table itself: a miscounted header list stops the test before the encoder
            // is judged by it.
            ASSERT_EQ(pixel, c.literal + c.run) << "the case's headers must cover its row";

            const EncodeOutcome out = encode(row, depth);
            expectCleanEncoding(out);
            // Equal sizes are required before std::mismatch walks both buffers with a single end.
            ASSERT_EQ(out.written.size(), want.size())
                << "have " << out.written.size() << " bytes, want " << want.size();
            if (out.written != want) {
                // Only a few bytes around the first difference are printed, because a row here can
                // run to 65535 pixels.
                const auto diff = std::mismatch(out.written.begin(), out.written.end(), want.begin());
                const size_t at = static_cast<size_t>(diff.first - out.written.begin());
                ADD_FAILURE() << "first difference at byte " << at << ": have "
                              << hexBytes(&out.written[at], std::min<size_t>(8, want.size() - at))
                              << ", want " << hexBytes(&want[at], std::min<size_t>(8, want.size() - at));
            }
        }
    }
}

TEST_F(RleEncoderTest, ThirtyTwoThousandEqualBytesTakeFiveHundredTwelveBytes) {
    // 32767 is 255 * 128 + 127, so 256 run packets of two bytes each; the last header is FE for
    // 127 pixels.
    const EncodeOutcome out = encode(Bytes(32767, 0x42), 8);
    expectCleanEncoding(out);
    EXPECT_EQ(out.written.size(), 512u);
    // Ends the test on a wrong size, so that the four bytes from 508 on exist.
    ASSERT_EQ(out.written.size(), 512u);
    EXPECT_EQ(hexBytes(&out.written[508], 4), "FF 42 FE 42");
}

// The same pseudo-random numbers on every run.
struct XorShift {
    // Must start out nonzero: shifts and exclusive ors turn 0 into 0, and the sequence would never
    // leave it.
    uint32_t state;
    uint32_t operator()() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

TEST_F(RleEncoderTest, MatchesTheStateTableOverRandomRows) {
    XorShift next{0x2545F491u};
    for (int32_t depth : kDepths) {
        const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
        // A few values, so that separately chosen neighbours often match.
        std::vector<Bytes> palette;
        for (int v = 0; v < 3; ++v) {
            Bytes p(pixelBytes);
            for (auto& b : p) b = static_cast<uint8_t>(next());
            palette.push_back(p);
        }
        for (int n = 0; n < 400; ++n) {
            Bytes row;
            // One row in ten may reach 1200 pixels, the others up to 300, which keeps 400 rows per
            // depth affordable.
            const uint32_t pixels = 1 + next() % (n % 10 == 0 ? 1200 : 300);
            while (row.size() < pixels * pixelBytes) {
                const uint32_t kind = next() % 10;
                // Six kinds in ten are single pixels, three are runs of 2 to 6, and one is a run
                // of 100 to 299, which can cross the 128 pixel limit.
                uint32_t length = kind < 6 ? 1 : kind < 9 ? 2 + next() % 5 : 100 + next() % 200;
                Bytes value(pixelBytes);
                if (next() % 2) {
                    value = palette[next() % palette.size()];
                } else {
                    for (auto& b : value) b = static_cast<uint8_t>(next());
                }
                // The second condition cuts a run off at the intended row length, so rows can also
                // end in the middle of one.
                while (length-- > 0 && row.size() < pixels * pixelBytes)
                    row.insert(row.end(), value.begin(), value.end());
            }
            const EncodeOutcome out = encode(row, depth);
            const Bytes want = referenceEncode(row, pixelBytes);
            Bytes decoded;
            // Decoding checks the packets independently of referenceEncode: even where both
            // encoders agree, the result must still give back the row.
            const bool decodes = referenceRleDecode(out.written, pixelBytes, pixels, &decoded);
            const bool good = out.result == RESULT_OK && out.written == want && decodes && decoded == row &&
                              out.rowUnchanged && out.tailUntouched && out.writes == 1;
            // The detailed checks and the hex dump of the row are made only on a mismatch, and the
            // test stops at the first bad row instead of reporting up to 1600.
            if (!good) {
                SCOPED_TRACE("depth " + std::to_string(depth) + ", row " + std::to_string(n) + " of " +
                             std::to_string(pixels) + " pixels: " + hexBytes(row));
                expectCleanEncoding(out);
                EXPECT_EQ(hexBytes(out.written), hexBytes(want));
                EXPECT_TRUE(decodes && decoded == row) << "the packets do not decode to the row";
                return;
            }
        }
    }
}

TEST_F(RleEncoderTest, ShortPacketsBeforeALongRunKeepToTheOutput) {
    // Far from the row's end short packets may be written in whole blocks;
    // a long run at the end shrinks what the output covers, and nothing may
    // be written past it.
    XorShift next{0x9E3779B9u};
    for (int32_t depth : kDepths) {
        const uint32_t pixelBytes = static_cast<uint32_t>(depth) / 8;
        // Longer final runs make the encoding much shorter than the output buffer: 3000 pixels
        // shrink to 24 packets.
        for (uint32_t runPixels : {0u, 1u, 200u, 500u, 700u, 770u, 1000u, 3000u}) {
            Bytes row;
            Bytes value(pixelBytes);
            while (row.size() < 1500 * pixelBytes) {
                // Two values a byte apart, so that neighbours often match.
                for (auto& b : value) b = static_cast<uint8_t>(next() % 2);
                for (uint32_t n = 1 + next() % 4; n > 0; --n) row.insert(row.end(), value.begin(), value.end());
            }
            // The bytes before hold only 0 and 1, so 0x5A starts a fresh run whose length is
            // exactly runPixels.
            const Bytes tail(pixelBytes, 0x5A);
            for (uint32_t n = 0; n < runPixels; ++n) row.insert(row.end(), tail.begin(), tail.end());
            SCOPED_TRACE("depth " + std::to_string(depth) + ", a run of " + std::to_string(runPixels) +
                         " at the end");
            const EncodeOutcome out = encode(row, depth);
            // Its check of the untouched tail is what catches block copies that reach beyond the
            // encoded length.
            expectCleanEncoding(out);
            EXPECT_EQ(hexBytes(out.written), hexBytes(referenceEncode(row, pixelBytes)));
        }
    }
}

// ---- Failures -----------------------------------------------------------------------

TEST_F(RleEncoderTest, EveryFailureReleasesWhatWasObtained) {
    struct FailCase {
        const char* name;
        KernelFaultPlan plan;
        int32_t result;
        std::vector<std::string> calls;  // in order, frees aside
        bool fileEmpty;
    };
    // Counts allocations from 1 in the order the encoder makes them: two single pixels, then the
    // accumulator.
    auto failAlloc = [](uint32_t n) {
        KernelFaultPlan p;
        p.failAllocation = n;
        return p;
    };
    // The count is the number of bytes that still reach the file, so 14 of 15 leaves a partial
    // file and 0 an empty one.
    auto shortWrite = [](uint32_t count) {
        KernelFaultPlan p;
        p.shortWrite = 1;
        p.shortWriteCount = count;
        return p;
    };
    // A B C C D at 24 bits: 01 A B 81 C 00 D, 15 bytes.
    const FailCase cases[] = {
        {"current pixel not allocated", failAlloc(1), RESULT_NO_MEMORY, {"alloc(3)"}, true},
        {"previous pixel not allocated", failAlloc(2), RESULT_NO_MEMORY, {"alloc(3)", "alloc(3)"}, true},
        {"accumulator not allocated", failAlloc(3), RESULT_NO_MEMORY,
         {"alloc(3)", "alloc(3)", "alloc(15)"}, true},
        {"write one byte short", shortWrite(14), RESULT_WRITE_FAILED,
         {"alloc(3)", "alloc(3)", "alloc(15)", "write(15)"}, false},
        {"write of nothing", shortWrite(0), RESULT_WRITE_FAILED,
         {"alloc(3)", "alloc(3)", "alloc(15)", "write(15)"}, true},
    };
    const Bytes row = letterRow("ABCCD", 3);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodeOutcome out = encode(row, 24, &c.plan);
        EXPECT_EQ(out.result, c.result) << "have " << out.result << ", want " << c.result;
        // The failing call itself is listed, and nothing may follow it: after a failed allocation
        // there is neither another allocation nor a write.
        EXPECT_EQ(out.calls, c.calls);
        std::vector<uint32_t> a = out.allocated, f = out.freed;
        std::sort(a.begin(), a.end());
        std::sort(f.begin(), f.end());
        // With the second allocation failing, one block was obtained and exactly that one has to
        // come back.
        EXPECT_EQ(a, f) << "have " << f.size() << " blocks freed, want the " << a.size() << " obtained";
        EXPECT_EQ(out.written.empty(), c.fileEmpty);
        EXPECT_TRUE(out.rowUnchanged);
        // When an allocation fails there is no write, so this demands that the whole output buffer
        // was left alone.
        EXPECT_TRUE(out.tailUntouched);
    }
}

}  // namespace
