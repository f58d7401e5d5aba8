#pragma once

// What a sink of rows takes, so that a source hands them over so and a row
// store stands between the two only where the source cannot.

#include <cstdint>
#include <functional>
#include <string>

struct RowNeeds {
    bool rgb = false;       // red, green, blue (width * 3 bytes), else RGBA (width * 4)
    bool anyOrder = false;  // rows in any order, each told its place; else top first
    bool bottomFirst = false;  // not anyOrder: the bottom row first, up to the top
};

// Takes row y, counted from the top, as the needs say. May not throw.
using RowSink = std::function<bool(uint32_t y, const uint8_t* row, std::string* error)>;
