#pragma once

// Sizes worked out from what a file declares, in arithmetic that says so
// when the result does not fit instead of wrapping. A 32-bit size_t wraps
// at 4 GiB, which a header of a few bytes reaches easily (32768 x 32769
// pixels of four bytes is 128 KiB after the wrap), and a buffer sized by the
// wrapped figure is then written past.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// The product of the factors in T; false, with *out left alone, when it
// does not fit.
template <typename T>
[[nodiscard]] bool checkedProduct(std::initializer_list<uint64_t> factors, T* out) {
    T product = 1;
    for (const uint64_t factor : factors)
        if (__builtin_mul_overflow(product, factor, &product)) return false;
    *out = product;
    return true;
}

// The sum of the terms in T; false, with *out left alone, when it does not
// fit.
template <typename T>
[[nodiscard]] bool checkedSum(std::initializer_list<uint64_t> terms, T* out) {
    T sum = 0;
    for (const uint64_t term : terms)
        if (__builtin_add_overflow(sum, term, &sum)) return false;
    *out = sum;
    return true;
}
