#pragma once

// Writes blocks of a file's bytes to a descriptor on a thread of its own, so
// that the system's copy of each block into the file overlaps the work that
// fills the next one. Blocks go out in the order given: with write() on a
// descriptor that need not be seekable, or with pwrite() at their own
// offsets where the caller asks for places. The first failure is kept and
// every block after it is dropped.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BlockWriter {
public:
    // positioned: every block goes at its offset plus base, with pwrite().
    BlockWriter(int fd, bool positioned, uint64_t base);
    ~BlockWriter();  // blocks still queued are dropped
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A block to fill, of `bytes` capacity: one given back by the thread,
    // or a new one while fewer than kInFlight exist. Waits for the thread
    // while they are all queued. Throws std::bad_alloc.
    std::vector<uint8_t> spare(size_t bytes);
    // Queues bytes [lo, hi) of block for offset `at`. False once a write
    // has failed; why() then says why.
    bool submit(std::vector<uint8_t> block, size_t lo, size_t hi, uint64_t at);
    // Writes n bytes of data for offset `at` on the caller's thread once
    // every queued block is out: the last block of a file, or a large one.
    bool writeNow(const uint8_t* data, size_t n, uint64_t at);
    // Waits until every queued block is out. False when a write failed.
    bool drain();
    std::string why();

private:
    struct Job {
        std::vector<uint8_t> block;
        size_t lo;
        size_t hi;
        uint64_t at;
    };
    // Few blocks, so that each is still in the caches when the thread
    // copies it out. One thread: more, on one file, only wait on the
    // system's locks for its pages (measured: three took twice the time).
    static constexpr size_t kInFlight = 4;

    void run();
    // Writes all n bytes; false with why_ set.
    bool put(const uint8_t* p, size_t n, uint64_t at, std::string* why);

    const int fd_;
    const bool positioned_;
    const uint64_t base_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t blocks_ = 0;  // made so far, queued, being written or spare
    bool writing_ = false;  // a block is being written
    bool stop_ = false;
    bool threadFailed_ = false;  // no thread could be started: write on the caller's
    std::string why_;
    std::thread thread_;
};
