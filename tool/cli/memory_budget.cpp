#include "tool/cli/memory_budget.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tool/tga/tga_query.h"
#include "tool/os/platform.h"
#include "tool/tga/tga_header_rules.h"

MemoryBudget::MemoryBudget(uint64_t bytes) : budget_(std::max<uint64_t>(bytes, 1)) {}

MemoryBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(other.budget_), bytes_(other.bytes_) {
    other.budget_ = nullptr;
}

MemoryBudget::Hold& MemoryBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        if (budget_ != nullptr) budget_->give(bytes_);
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

MemoryBudget::Hold::~Hold() {
    if (budget_ != nullptr) budget_->give(bytes_);
}

MemoryBudget::Hold MemoryBudget::reserve(uint64_t bytes) {
    // More than the budget counts as all of it: it runs when nothing else does.
    bytes = std::min(bytes, budget_);
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t ticket = nextTicket_++;
    changed_.wait(guard, [&] { return ticket == serving_ && inUse_ + bytes <= budget_; });
    ++serving_;
    inUse_ += bytes;
    guard.unlock();
    changed_.notify_all();
    Hold hold;
    hold.budget_ = this;
    hold.bytes_ = bytes;
    return hold;
}

void MemoryBudget::give(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        inUse_ -= bytes;
    }
    changed_.notify_all();
}

uint64_t defaultMemoryBudget() {
    const uint64_t physical = platform::physicalMemoryBytes();
    uint64_t budget = physical != 0 ? physical / 2 : uint64_t(1) << 30;
    return std::min(budget, largestMemoryBudget());
}

uint64_t largestMemoryBudget() {
    // Of a 32-bit process's 4 GiB, code, libraries, stacks and the holes
    // between mappings take the rest.
    return sizeof(void*) == 4 ? uint64_t(5) << 29 : UINT64_MAX;
}

std::string memorySizeText(uint64_t bytes) {
    static const char units[] = "KMGT";
    for (int u = 3; u >= 0 && bytes <= UINT64_MAX / 10; --u) {
        const uint64_t unit = uint64_t(1) << (10 * (u + 1));
        // In the largest unit that shows it whole or to one tenth, as 2.5G.
        if (bytes < unit || (bytes * 10) % unit != 0) continue;
        const uint64_t tenths = bytes * 10 / unit;
        return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") +
               units[u];
    }
    return std::to_string(bytes);
}

bool parseMemorySize(const char* text, uint64_t* bytes) {
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (errno != 0) return false;
    // A fraction, as the tool writes sizes itself (2.5G), to six places:
    // finer than that is less than a byte in a megabyte.
    uint64_t fraction = 0;
    uint64_t scale = 1;
    if (*end == '.') {
        ++end;
        if (!std::isdigit(static_cast<unsigned char>(*end))) return false;
        for (; std::isdigit(static_cast<unsigned char>(*end)); ++end) {
            if (scale == 1000000) continue;
            fraction = fraction * 10 + uint64_t(*end - '0');
            scale *= 10;
        }
    }
    int shift = 0;
    switch (std::toupper(static_cast<unsigned char>(*end))) {
        case 'K': shift = 10; ++end; break;
        case 'M': shift = 20; ++end; break;
        case 'G': shift = 30; ++end; break;
        case 'T': shift = 40; ++end; break;
        default: break;
    }
    if (shift != 0 && (*end == 'i' || *end == 'I')) ++end;
    if (*end == 'B' || *end == 'b') ++end;
    // A fraction of a byte is no size.
    if (*end != '\0' || (scale > 1 && shift == 0)) return false;
    if (number > (UINT64_MAX >> shift)) return false;
    const uint64_t whole = static_cast<uint64_t>(number) << shift;
    const uint64_t part = (fraction << shift) / scale;
    if (part > UINT64_MAX - whole || whole + part == 0) return false;
    *bytes = whole + part;
    return true;
}

uint64_t estimateImageMemory(uint64_t width, uint64_t height) {
    const uint64_t image = width * height * 4;
    // The image, the rows on their way in and out (a decode peaks within
    // 1.3 x the image), and the encoders' rows and tables.
    return image + image * 3 / 10 + estimateStreamMemory(width, 0);
}

uint64_t estimateStreamMemory(uint64_t width, uint64_t heldRowBytes) {
    return heldRowBytes + width * 64 + (uint64_t(8) << 20);
}

uint64_t estimateTgaMemory(const TgaInfo& info) {
    const uint64_t rows = std::min<uint64_t>(info.height, rowsTheBytesHold(info.facts));
    return estimateImageMemory(info.width, rows);
}
