#pragma once

#include <cstdint>

// What a stream of rows holds. Rows travel as 8-bit red, green, blue, alpha
// for every pixel, top row first, whatever the file stores; channels says
// what the pixels really carry, so that a grey or opaque image is written as
// such: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha.
struct ImageShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 4;
};
