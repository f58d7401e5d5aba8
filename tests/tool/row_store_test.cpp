// The store of rows that wait: rows put in any order read back in their
// places, a row or a band at a time, held in memory and spilled past a
// budget alike; a row never put reads as zeros.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tool/rows/row_store.h"

namespace {

// Row y's bytes: every row different from its neighbours.
std::vector<uint8_t> rowBytesOf(uint32_t y, size_t rowBytes) {
    std::vector<uint8_t> row(rowBytes);
    for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
    return row;
}

enum class Order { topFirst, bottomFirst, shuffled, everyOtherLeftOut };

const char* nameOf(Order order) {
    switch (order) {
        case Order::topFirst: return "top first";
        case Order::bottomFirst: return "bottom first";
        case Order::shuffled: return "shuffled";
        case Order::everyOtherLeftOut: return "every other row left out";
    }
    return "";
}

// The rows put, in the order put.
std::vector<uint32_t> rowsInOrder(Order order, uint32_t height) {
    std::vector<uint32_t> ys(height);
    std::iota(ys.begin(), ys.end(), 0u);
    if (order == Order::bottomFirst) std::reverse(ys.begin(), ys.end());
    if (order == Order::shuffled) std::shuffle(ys.begin(), ys.end(), std::mt19937(height));
    if (order == Order::everyOtherLeftOut)
        ys.erase(std::remove_if(ys.begin(), ys.end(), [](uint32_t y) { return y % 2 == 1; }),
                 ys.end());
    return ys;
}

struct Case {
    Order order;
    uint32_t height;
    size_t rowBytes;
    uint64_t heldBytes;  // the budget: the store spills past it
};

// Held (a budget the picture fits), spilled (a budget of one row), and
// rows so long that one band holds a single row.
const Case kCases[] = {
    {Order::topFirst, 7, 12, kHeldRowsBytes, },
    {Order::bottomFirst, 7, 12, kHeldRowsBytes},
    {Order::shuffled, 23, 40, kHeldRowsBytes},
    {Order::everyOtherLeftOut, 9, 8, kHeldRowsBytes},
    {Order::topFirst, 7, 12, 12},
    {Order::bottomFirst, 300, 16, 16},
    {Order::shuffled, 23, 40, 100},
    {Order::everyOtherLeftOut, 9, 8, 8},
    {Order::shuffled, 5, size_t(kBandBytes) + 3, 1},
};

std::string describe(const Case& c) {
    return std::string(nameOf(c.order)) + ", " + std::to_string(c.height) + " rows of " +
           std::to_string(c.rowBytes) + " bytes, budget " + std::to_string(c.heldBytes);
}

std::vector<uint8_t> wanted(const Case& c, uint32_t y, const std::vector<bool>& put) {
    return put[y] ? rowBytesOf(y, c.rowBytes) : std::vector<uint8_t>(c.rowBytes, 0);
}

TEST(RowStore, RowsComeBackInTheirPlacesHeldOrSpilled) {
    const std::string folder = testing::TempDir();
    for (const Case& c : kCases) {
        SCOPED_TRACE(describe(c));
        RowStore store;
        std::string error;
        ASSERT_TRUE(store.begin(c.height, c.rowBytes, folder, &error, c.heldBytes)) << error;
        EXPECT_EQ(store.spilled(), uint64_t(c.rowBytes) * c.height > c.heldBytes);
        std::vector<bool> put(c.height, false);
        for (uint32_t y : rowsInOrder(c.order, c.height)) {
            ASSERT_TRUE(store.put(y, rowBytesOf(y, c.rowBytes).data(), &error)) << error;
            put[y] = true;
        }
        for (uint32_t y = 0; y < c.height; ++y) EXPECT_EQ(store.has(y), put[y]) << "row " << y;

        // A row at a time, downwards, then upwards as the filter's save asks.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint32_t i = 0; i < c.height; ++i) {
                const uint32_t y = pass == 0 ? i : c.height - 1 - i;
                const uint8_t* row = store.row(y, &error);
                ASSERT_NE(row, nullptr) << error;
                EXPECT_EQ(std::vector<uint8_t>(row, row + c.rowBytes), wanted(c, y, put))
                    << "row " << y << (pass == 0 ? " going down" : " going up");
            }
        }

        // Bands from the top, as many rows as one read gives.
        const uint32_t band = store.bandRows();
        ASSERT_GE(band, 1u);
        if (store.spilled()) {
            EXPECT_EQ(band, rowsPerBand(c.rowBytes, c.height));
        }
        for (uint32_t first = 0; first < c.height; first += band) {
            const uint32_t count = std::min(band, c.height - first);
            const uint8_t* rows = store.rows(first, count, &error);
            ASSERT_NE(rows, nullptr) << error;
            for (uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(std::vector<uint8_t>(rows + i * c.rowBytes, rows + (i + 1) * c.rowBytes),
                          wanted(c, first + i, put))
                    << "band at " << first << ", row " << first + i;
        }
    }
}

TEST(RowStore, ARowPutAgainReplacesTheFirstEvenInABandReadBefore) {
    const std::string folder = testing::TempDir();
    for (uint64_t heldBytes : {kHeldRowsBytes, uint64_t(1)}) {
        SCOPED_TRACE(heldBytes == 1 ? "spilled" : "held");
        RowStore store;
        std::string error;
        ASSERT_TRUE(store.begin(4, 6, folder, &error, heldBytes)) << error;
        for (uint32_t y = 0; y < 4; ++y) ASSERT_TRUE(store.put(y, rowBytesOf(y, 6).data(), &error));
        ASSERT_NE(store.rows(0, 4, &error), nullptr) << error;
        ASSERT_TRUE(store.put(2, rowBytesOf(9, 6).data(), &error)) << error;
        const uint8_t* row = store.row(2, &error);
        ASSERT_NE(row, nullptr) << error;
        EXPECT_EQ(std::vector<uint8_t>(row, row + 6), rowBytesOf(9, 6));
    }
}

TEST(RowStore, ARowOutsideThePictureIsRefused) {
    RowStore store;
    std::string error;
    ASSERT_TRUE(store.begin(3, 4, testing::TempDir(), &error)) << error;
    const std::vector<uint8_t> row(4, 1);
    EXPECT_FALSE(store.put(3, row.data(), &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_EQ(store.row(3, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(RowStore, ASpillFileThatCannotBeMadeIsAnError) {
    RowStore store;
    std::string error;
    EXPECT_FALSE(store.begin(3, 4, testing::TempDir() + "/no such folder/below", &error, 1));
    EXPECT_NE(error.find("temporary file of rows"), std::string::npos) << error;
}

}  // namespace
