#pragma once

// Files of a batch run at once only while the memory they are expected to
// need fits a budget. A file waits its turn in arrival order; one that needs
// more than the whole budget waits until nothing else runs and then runs
// alone, so that every file is tried and no two large ones meet.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes);

    // Memory held by one running file, given back when it goes.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

    private:
        friend class MemoryBudget;
        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
    };

    // Waits until bytes fit beside what runs (or, for more than the budget,
    // until nothing runs) and holds them.
    Hold reserve(uint64_t bytes);

    uint64_t bytes() const { return budget_; }

private:
    void give(uint64_t bytes);

    const uint64_t budget_;
    uint64_t inUse_ = 0;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
};

// The budget when none is given: half the physical memory, and no more
// than 2.5 GiB in a 32-bit process, which must also hold its code and
// libraries.
uint64_t defaultMemoryBudget();

// The largest budget this process can hold at all (in a 32-bit one, what
// its address space leaves for pictures).
uint64_t largestMemoryBudget();

// A size in bytes as --memory takes it: 512M, 2.5G.
std::string memorySizeText(uint64_t bytes);

// Reads a size such as 1500000000, 512M, 2.5G or 64KiB (K, M, G, T by
// powers of 1024, with an optional B or iB; a fraction only with one of
// them). False when text is none.
bool parseMemorySize(const char* text, uint64_t* bytes);

// What the tool expects to hold at most for an image of width x height
// held whole: the RGBA image, the rows and conversions beside it and the output's
// working memory.
uint64_t estimateImageMemory(uint64_t width, uint64_t height);

// The same for a TGA file as its query found it: of its rows, only those
// that its bytes can hold, since the image grows with the rows delivered.
struct TgaInfo;
uint64_t estimateTgaMemory(const TgaInfo& info);

// What the tool expects to hold for a picture that streams as rows, given
// the bytes of rows it holds at most: those and the output's working memory.
uint64_t estimateStreamMemory(uint64_t width, uint64_t heldRowBytes);
