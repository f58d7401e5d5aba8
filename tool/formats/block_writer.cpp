/*
 * Passes filled blocks from a caller to one writing thread and hands the buffers back for reuse.
 * The caller takes a buffer from spare(), fills it and gives it to submit(); run() writes it and
 * returns it to spare_. mutex_ guards the state both sides share, and changed_ wakes whichever
 * side is waiting. A non-empty why_ marks a failure, and it ends the waits of spare() and drain().
 */
#include "tool/formats/block_writer.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "tool/os/file_io.h"

BlockWriter::BlockWriter(int fd, bool positioned, uint64_t base)
    : fd_(fd), positioned_(positioned), base_(base) {}

BlockWriter::~BlockWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that run() cannot miss it between testing its condition and
        // going to sleep.
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::vector<uint8_t> BlockWriter::spare(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a running thread nobody would give a buffer back, so waiting is allowed only when
    // there is one.
    if (spare_.empty() && blocks_ >= kInFlight && thread_.joinable())
        changed_.wait(lock, [&] { return !spare_.empty() || !why_.empty(); });
    if (!spare_.empty()) {
        std::vector<uint8_t> block = std::move(spare_.back());
        spare_.pop_back();
        if (block.size() >= bytes) return block;
    }
    ++blocks_;
    lock.unlock();
    return std::vector<uint8_t>(bytes);
}

bool BlockWriter::submit(std::vector<uint8_t> block, size_t lo, size_t hi, uint64_t at) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!why_.empty()) return false;
    // The thread starts with the first queued block; output that goes only through writeNow()
    // never needs it.
    if (!thread_.joinable() && !threadFailed_) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            threadFailed_ = true;  // this thread writes, as it would without one
        }
    }
    if (threadFailed_) {
        lock.unlock();
        std::string why;
        const bool ok = put(block.data() + lo, hi - lo, at, &why);
        lock.lock();
        spare_.push_back(std::move(block));
        if (!ok) why_ = why;
        return ok;
    }
    queue_.push_back(Job{std::move(block), lo, hi, at});
    lock.unlock();
    changed_.notify_all();
    return true;
}

bool BlockWriter::writeNow(const uint8_t* data, size_t n, uint64_t at) {
    // Draining first keeps the bytes in order on a descriptor that cannot seek, where the place of
    // a block is simply its turn.
    if (!drain()) return false;
    std::string why;
    if (put(data, n, at, &why)) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    why_ = why;
    return false;
}

bool BlockWriter::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough: run() takes a block off before writing it, and writing_ covers
    // that gap.
    changed_.wait(lock, [&] { return (queue_.empty() && !writing_) || !why_.empty(); });
    return why_.empty();
}

std::string BlockWriter::why() {
    std::lock_guard<std::mutex> lock(mutex_);
    return why_;
}

void BlockWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        // The lock is released for the write, so the caller can go on filling and queueing.
        lock.unlock();
        std::string why;
        const bool ok = put(job.block.data() + job.lo, job.hi - job.lo, job.at, &why);
        lock.lock();
        writing_ = false;
        spare_.push_back(std::move(job.block));
        if (!ok) {
            why_ = why;
            // Later blocks are dropped, so that nothing follows the gap.
            queue_.clear();
        }
        changed_.notify_all();
    }
}

bool BlockWriter::put(const uint8_t* p, size_t n, uint64_t at, std::string* why) {
    // Where the output cannot seek, blocks are written as they come.
    const bool written = positioned_ ? platform::writeAt(fd_, p, n, base_ + at)
                                     : platform::writeFully(fd_, p, n);
    if (!written) *why = std::strerror(errno);
    return written;
}
