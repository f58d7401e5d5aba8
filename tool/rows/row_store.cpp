#include "tool/rows/row_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tool/formats/checked_size.h"

uint32_t rowsPerBand(size_t rowBytes, uint32_t height) {
    if (height == 0) return 0;
    return uint32_t(std::clamp<uint64_t>(kBandBytes / std::max<size_t>(rowBytes, 1), 1, height));
}

uint64_t storedBytes(size_t rowBytes, uint32_t height) {
    uint64_t all = 0;
    if (checkedProduct<uint64_t>({rowBytes, height}, &all) && all <= kHeldRowsBytes) return all;
    return uint64_t(rowBytes) * rowsPerBand(rowBytes, height);
}

bool RowStore::begin(uint32_t height, size_t rowBytes, const std::string& spillFolder,
                     std::string* error, uint64_t heldBytes) {
    height_ = height;
    rowBytes_ = rowBytes;
    bandFirst_ = 0;
    bandCount_ = 0;
    bandRows_ = rowsPerBand(rowBytes, height);
    uint64_t bytes = 0;
    if (!checkedProduct<uint64_t>({rowBytes, height}, &bytes)) bytes = UINT64_MAX;
    spilled_ = bytes > heldBytes;
    try {
        written_.assign(height, false);
        // Every row is put before it is read, or read as zeros: left
        // uninitialised, a held picture costs no pass of its own.
        if (!spilled_) held_.allocate(size_t(bytes));
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the picture";
        return false;
    }
    return !spilled_ || spill_.create(spillFolder, rowBytes, error);
}

void RowStore::expectBottomFirst() {
    if (!spilled_) held_.prefaultFromStart();
}

bool RowStore::put(uint32_t y, const uint8_t* row, std::string* error) {
    if (y >= height_) {
        *error = "a row outside the picture";
        return false;
    }
    written_[y] = true;
    // A band read back before is stale once one of its rows changes.
    if (spilled_ && y >= bandFirst_ && y - bandFirst_ < bandCount_) bandCount_ = 0;
    if (spilled_) return spill_.write(y, row, error);
    std::memcpy(held_.data() + size_t(y) * rowBytes_, row, rowBytes_);
    return true;
}

const uint8_t* RowStore::rows(uint32_t first, uint32_t count, std::string* error) {
    if (count > bandRows() || first > height_ - count) {
        *error = "rows outside the picture";
        return nullptr;
    }
    if (!spilled_) {
        uint8_t* at = held_.data() + size_t(first) * rowBytes_;
        for (uint32_t y = first; y < first + count; ++y)
            if (!written_[y]) std::memset(at + size_t(y - first) * rowBytes_, 0, rowBytes_);
        return at;
    }
    if (bandCount_ > 0 && first >= bandFirst_ && first + count <= bandFirst_ + bandCount_)
        return band_.data() + size_t(first - bandFirst_) * rowBytes_;
    try {
        band_.resize(rowBytes_ * bandRows_);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for a band of rows";
        return nullptr;
    }
    bandCount_ = 0;
    // Only rows put are in the file: a run of them is read whole, the rows
    // between are zeros.
    for (uint32_t y = first; y < first + count;) {
        uint8_t* out = band_.data() + size_t(y - first) * rowBytes_;
        uint32_t end = y;
        while (end < first + count && written_[end] == written_[y]) ++end;
        if (!written_[y])
            std::memset(out, 0, size_t(end - y) * rowBytes_);
        else if (!spill_.read(y, end - y, out, error))
            return nullptr;
        y = end;
    }
    bandFirst_ = first;
    bandCount_ = count;
    return band_.data();
}

const uint8_t* RowStore::row(uint32_t y, std::string* error) {
    if (y >= height_) {
        *error = "a row outside the picture";
        return nullptr;
    }
    // A row never put costs no page of the store.
    if (!written_[y]) {
        if (zeros_.size() != rowBytes_) zeros_.assign(rowBytes_, 0);
        return zeros_.data();
    }
    if (!spilled_) return held_.data() + size_t(y) * rowBytes_;
    if (bandCount_ > 0 && y >= bandFirst_ && y - bandFirst_ < bandCount_)
        return band_.data() + size_t(y - bandFirst_) * rowBytes_;
    // The filter's save asks from the bottom up, so a band above the last
    // ends at the row asked for; a pass from the top starts its band there.
    const bool downwards = bandCount_ > 0 && y >= bandFirst_ + bandCount_;
    const uint32_t first = downwards ? y : y + 1 >= bandRows_ ? y + 1 - bandRows_ : 0;
    const uint8_t* band = rows(first, std::min(bandRows_, height_ - first), error);
    return band == nullptr ? nullptr : band + size_t(y - first) * rowBytes_;
}
