/*
 * Turns one row of pixel bytes into a filter type byte followed by the row's differences from a
 * prediction. Each filter is a small type with a static predict, and templates take that type
 * either to sum the cost of a row or to write its differences. When a choice is asked for, the
 * costs are compared first and the winning filter is then run over the row again to fill the
 * output. A single flag passed down from the public functions selects SSE2 or scalar code. The
 * output must not overlap either input row, because predictions read bytes of both after earlier
 * output has been written.
 */
#include "tool/formats/png_row_filter.h"

#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
// Left undefined on other processors, where the #if tests below read it as 0 and drop the vector
// code.
#define TGA_PNG_FILTER_SSE2 1
#endif

namespace {

// The estimate is a + b - c, and pa, pb and pc are its distances from a, b and c with the common
// terms cancelled. For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6,
// and b is returned. Ties go to a, then b, then c; a decoder repeats this choice, so the order
// cannot change.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int pa = std::abs(int(b) - c);
    const int pb = std::abs(int(a) - c);
    const int pc = std::abs(int(a) + b - 2 * c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// The prediction of each filter from the byte to the left (a), above (b)
// and above the left one (c).
struct Sub {
    static uint8_t predict(uint8_t a, uint8_t, uint8_t) { return a; }
};
struct Up {
    static uint8_t predict(uint8_t, uint8_t b, uint8_t) { return b; }
};
struct Average {
    // The operands are promoted to int, so the sum keeps its ninth bit: 255 and 254 give 509, then
    // 254.
    static uint8_t predict(uint8_t a, uint8_t b, uint8_t) { return static_cast<uint8_t>((a + b) >> 1); }
};
struct Paeth {
    static uint8_t predict(uint8_t a, uint8_t b, uint8_t c) { return paeth(a, b, c); }
};

// The distance from zero of a byte read as signed: 255 stands for -1 and gives 1, while 128 gives
// 128, the largest result.
inline uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// The sum of magnitudes of the row's differences from F's predictions,
// given up once it passes `enough`.
template <class F>
uint32_t costOf(const uint8_t* x, const uint8_t* above, size_t bytes, size_t step, uint32_t enough) {
    uint32_t sum = 0;
    // The first pixel has nothing to its left, so a and c are zero there. The minimum keeps a row
    // shorter than one pixel from being overrun.
    const size_t lead = step < bytes ? step : bytes;
    for (size_t i = 0; i < lead; ++i) sum += magnitude(static_cast<uint8_t>(x[i] - F::predict(0, above[i], 0)));
    size_t i = lead;
    while (i < bytes) {
        // A whole row is long; a look at the sum now and then ends the
        // losers early without a test on every byte.
        const size_t end = bytes - i > 256 ? i + 256 : bytes;
        for (; i < end; ++i)
            sum += magnitude(static_cast<uint8_t>(x[i] - F::predict(x[i - step], above[i], above[i - step])));
        // A partial sum is enough here: the caller accepts a cost only when it is below the limit
        // it passed in.
        if (sum >= enough) return sum;
    }
    return sum;
}

template <class F>
void apply(const uint8_t* x, const uint8_t* above, size_t bytes, size_t step, uint8_t* out) {
    const size_t lead = step < bytes ? step : bytes;
    for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(x[i] - F::predict(0, above[i], 0));
    // Predictions come from the unfiltered bytes in x, never from out.
    for (size_t i = lead; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(x[i] - F::predict(x[i - step], above[i], above[i - step]));
}

// Has no limit to stop at, since its result is the first limit for the other filters.
uint32_t plainCost(const uint8_t* x, size_t bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += magnitude(x[i]);
    return sum;
}


#if TGA_PNG_FILTER_SSE2
// The same sixteen bytes at a time where the processor has SSE2 (a 32-bit
// build may not assume it). The scalar code above keeps the first pixel of
// a row, whose left neighbours are zero, and the bytes past the last
// sixteen.

#define TGA_SSE2 __attribute__((target("sse2")))

struct Sse2Sub {
    TGA_SSE2 static __m128i predict(__m128i a, __m128i, __m128i) { return a; }
};
struct Sse2Up {
    TGA_SSE2 static __m128i predict(__m128i, __m128i b, __m128i) { return b; }
};
struct Sse2Average {
    // The rounded-up mean less the rounding: the mean rounded down.
    TGA_SSE2 static __m128i predict(__m128i a, __m128i b, __m128i) {
        // For 3 and 4 the rounded-up mean is 4; the lowest bits differ, so 1 is taken off to give
        // 3, as the scalar shift does.
        return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    }
};
struct Sse2Paeth {
    TGA_SSE2 static __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
    // Paeth on eight 16-bit lanes, since differences of bytes need a sign and more than eight
    // bits.
    TGA_SSE2 static __m128i half(__m128i a, __m128i b, __m128i c) {
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = abs16(bc);
        const __m128i pb = abs16(ac);
        // (a - c) + (b - c) equals a + b - 2c.
        const __m128i pc = abs16(_mm_add_epi16(ac, bc));
        // The scalar tests are inverted because the comparison is a strict greater-than; equal
        // distances leave the mask clear and so keep a before b before c.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i notB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
        return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
    }
    TGA_SSE2 static __m128i predict(__m128i a, __m128i b, __m128i c) {
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = half(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
        const __m128i hi = half(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
        // Every lane holds one of the original bytes, so the saturating pack alters nothing.
        return _mm_packus_epi16(lo, hi);
    }
};

TGA_SSE2 inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The sum of the sixteen differences' magnitudes, in the two halves.
TGA_SSE2 inline __m128i magnitudes(__m128i d) {
    const __m128i z = _mm_setzero_si128();
    // The unsigned minimum of d and -d is the magnitude: 0xFF against 0x01 gives 1. The sum
    // against zero then adds each group of eight bytes into its own 64-bit lane.
    return _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(z, d)), z);
}

TGA_SSE2 inline uint32_t total(__m128i sums) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Bytes [step, end) in steps of sixteen, end the last whole step's end.
inline size_t wholeEnd(size_t bytes, size_t step) { return bytes <= step ? bytes : step + (bytes - step) / 16 * 16; }

// V and F must be the same filter, as F handles the first pixel and the tail around V's blocks.
template <class V, class F>
TGA_SSE2 uint32_t sse2CostOf(const uint8_t* x, const uint8_t* above, size_t bytes, size_t step,
                             uint32_t enough) {
    uint32_t sum = 0;
    const size_t lead = step < bytes ? step : bytes;
    for (size_t i = 0; i < lead; ++i) sum += magnitude(static_cast<uint8_t>(x[i] - F::predict(0, above[i], 0)));
    // With 103 bytes and a step of 3, the blocks cover bytes 3 to 98 and the scalar loop takes the
    // last four.
    const size_t end = wholeEnd(bytes, step);
    size_t i = lead;
    while (i < end) {
        // Both bounds lie a multiple of sixteen from i, so the inner loop lands exactly on stop.
        const size_t stop = end - i > 512 ? i + 512 : end;
        __m128i sums = _mm_setzero_si128();
        for (; i < stop; i += 16) {
            const __m128i p = V::predict(load(x + i - step), load(above + i), load(above + i - step));
            sums = _mm_add_epi64(sums, magnitudes(_mm_sub_epi8(load(x + i), p)));
        }
        sum += total(sums);
        // The sum is looked at less often than in costOf, so a loser's partial sum may differ, but
        // it is still at or over the limit and the choice is the same.
        if (sum >= enough) return sum;
    }
    for (; i < bytes; ++i)
        sum += magnitude(static_cast<uint8_t>(x[i] - F::predict(x[i - step], above[i], above[i - step])));
    return sum;
}

template <class V, class F>
TGA_SSE2 void sse2Apply(const uint8_t* x, const uint8_t* above, size_t bytes, size_t step, uint8_t* out) {
    const size_t lead = step < bytes ? step : bytes;
    for (size_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(x[i] - F::predict(0, above[i], 0));
    const size_t end = wholeEnd(bytes, step);
    size_t i = lead;
    for (; i < end; i += 16) {
        // The left load may overlap the current sixteen bytes when step is under 16; this works
        // because all of x is already known.
        const __m128i p = V::predict(load(x + i - step), load(above + i), load(above + i - step));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(load(x + i), p));
    }
    for (; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(x[i] - F::predict(x[i - step], above[i], above[i - step]));
}

TGA_SSE2 uint32_t sse2PlainCost(const uint8_t* x, size_t bytes) {
    __m128i sums = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) sums = _mm_add_epi64(sums, magnitudes(load(x + i)));
    uint32_t sum = total(sums);
    for (; i < bytes; ++i) sum += magnitude(x[i]);
    return sum;
}

// Asked on first use, once the run-time's own start has read the processor.
bool haveSse2() {
    static const bool have = __builtin_cpu_supports("sse2");
    return have;
}
#endif

}  // namespace

namespace {

// vector may be true only where the processor has SSE2.
void filterWith(bool vector, PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, int step,
                uint8_t* out) {
    out[0] = static_cast<uint8_t>(filter);
    const size_t s = static_cast<size_t>(step);
    uint8_t* to = out + 1;
#if TGA_PNG_FILTER_SSE2
    if (vector) {
        switch (filter) {
            case PngFilter::none: std::memcpy(to, row, bytes); return;
            case PngFilter::sub: sse2Apply<Sse2Sub, Sub>(row, above, bytes, s, to); return;
            case PngFilter::up: sse2Apply<Sse2Up, Up>(row, above, bytes, s, to); return;
            case PngFilter::average: sse2Apply<Sse2Average, Average>(row, above, bytes, s, to); return;
            case PngFilter::paeth: sse2Apply<Sse2Paeth, Paeth>(row, above, bytes, s, to); return;
        }
    }
#endif
    switch (filter) {
        case PngFilter::none: std::memcpy(to, row, bytes); break;
        case PngFilter::sub: apply<Sub>(row, above, bytes, s, to); break;
        case PngFilter::up: apply<Up>(row, above, bytes, s, to); break;
        case PngFilter::average: apply<Average>(row, above, bytes, s, to); break;
        case PngFilter::paeth: apply<Paeth>(row, above, bytes, s, to); break;
    }
}

// The filter whose differences sum to the least magnitude; none on a tie.
PngFilter choose(bool vector, const uint8_t* row, const uint8_t* above, size_t bytes, size_t s) {
    PngFilter best = PngFilter::none;
    uint32_t least = 0;
    const auto consider = [&](PngFilter f, uint32_t cost) {
        // Strictly less, so a tie keeps the filter considered earlier.
        if (cost < least) {
            least = cost;
            best = f;
        }
    };
#if TGA_PNG_FILTER_SSE2
    if (vector) {
        least = sse2PlainCost(row, bytes);
        // least is read afresh for each call, so every filter is measured against the best cost so
        // far.
        consider(PngFilter::sub, sse2CostOf<Sse2Sub, Sub>(row, above, bytes, s, least));
        consider(PngFilter::up, sse2CostOf<Sse2Up, Up>(row, above, bytes, s, least));
        consider(PngFilter::average, sse2CostOf<Sse2Average, Average>(row, above, bytes, s, least));
        consider(PngFilter::paeth, sse2CostOf<Sse2Paeth, Paeth>(row, above, bytes, s, least));
        return best;
    }
#endif
    least = plainCost(row, bytes);
    consider(PngFilter::sub, costOf<Sub>(row, above, bytes, s, least));
    consider(PngFilter::up, costOf<Up>(row, above, bytes, s, least));
    consider(PngFilter::average, costOf<Average>(row, above, bytes, s, least));
    consider(PngFilter::paeth, costOf<Paeth>(row, above, bytes, s, least));
    return best;
}

void filterRow(bool vector, const uint8_t* row, const uint8_t* above, size_t bytes, int step, bool chosen,
               uint8_t* out) {
    // Without a choice no costs are computed and above is not read.
    const PngFilter f = chosen ? choose(vector, row, above, bytes, static_cast<size_t>(step)) : PngFilter::none;
    filterWith(vector, f, row, above, bytes, step, out);
}

#if TGA_PNG_FILTER_SSE2
bool vectorOn() { return haveSse2(); }
#else
bool vectorOn() { return false; }
#endif

}  // namespace

void filterPngRowWith(PngFilter filter, const uint8_t* row, const uint8_t* above, size_t bytes, int step,
                      uint8_t* out) {
    filterWith(vectorOn(), filter, row, above, bytes, step, out);
}

void filterPngRow(const uint8_t* row, const uint8_t* above, size_t bytes, int step, bool choose, uint8_t* out) {
    filterRow(vectorOn(), row, above, bytes, step, choose, out);
}

void filterPngRowPortable(const uint8_t* row, const uint8_t* above, size_t bytes, int step, bool choose,
                          uint8_t* out) {
    // The false flag reaches both the choosing and the filtering, keeping each on scalar code.
    filterRow(false, row, above, bytes, step, choose, out);
}
