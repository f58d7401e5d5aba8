/*
 * Gathers bytes bound for a descriptor into a block and passes each finished block to a
 * BlockWriter, or copies them straight into a vector in memory. write is writeAt at end_, so both
 * take one path: extend the held block upwards or downwards, else hand it on and start another.
 * Pieces of kBlock bytes or more go to writeNow directly. The first failure stays in why_, after
 * which writeAt and flush refuse; a descriptor's bytes need flush before destruction.
 */
#include "tool/formats/byte_sink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tool/formats/block_writer.h"

#include "tool/os/file_io.h"

ByteSink::ByteSink(int fd) {
    uint64_t base = 0;
    positioned_ = platform::placeableWrites(fd, &base);
    writer_ = std::make_unique<BlockWriter>(fd, positioned_, base);
}

ByteSink::ByteSink(std::vector<uint8_t>* memory) : memory_(memory), memoryBase_(memory->size()) {}

ByteSink::~ByteSink() = default;

bool ByteSink::failWith(const std::string& why) {
    // Later failures keep the first reason. A stock text stands in for an empty one, since
    // failed() tests whether why_ is empty.
    if (why_.empty()) why_ = why.empty() ? "cannot be written" : why;
    return false;
}

bool ByteSink::write(const void* data, size_t n) { return writeAt(end_, data, n); }

bool ByteSink::writeAt(uint64_t offset, const void* data, size_t n) {
    if (failed()) return false;
    if (n == 0) return true;
    const auto* p = static_cast<const uint8_t*>(data);
    if (offset != end_ && !placesBytes()) return failWith("bytes out of order for a file that cannot seek");
    end_ = std::max(end_, offset + n);
    if (memory_ != nullptr) {
        const uint64_t at = memoryBase_ + offset;
        try {
            if (memory_->size() < at + n) memory_->resize(size_t(at + n));
        } catch (const std::bad_alloc&) {
            return failWith("not enough memory");
        }
        std::memcpy(memory_->data() + at, p, n);
        return true;
    }
    const bool held = hi_ > lo_;
    if (held && offset == at_ + (hi_ - lo_) && n <= block_.size() - hi_) {
        std::memcpy(block_.data() + hi_, p, n);
        hi_ += n;
        return true;
    }
    if (held && offset + n == at_ && n <= lo_) {
        lo_ -= n;
        at_ = offset;
        std::memcpy(block_.data() + lo_, p, n);
        return true;
    }
    // With 300-byte rows going down, the first block starts at 0 and has no room below, so the
    // second row sets downwards_; in a block of 65536 bytes lo_ then starts at 65236 and moves
    // towards 0.
    if (held) downwards_ = offset < at_;
    if (!handOn()) return false;
    if (n >= kBlock) {
        if (writer_->writeNow(p, n, offset)) return true;
        return failWith(writer_->why());
    }
    try {
        if (block_.empty()) block_ = writer_->spare(kBlock);
    } catch (const std::bad_alloc&) {
        return failWith("not enough memory");
    }
    lo_ = hi_ = downwards_ ? block_.size() - n : 0;
    at_ = offset;
    std::memcpy(block_.data() + lo_, p, n);
    hi_ += n;
    return true;
}

// Queues the block being filled for the writer's thread.
bool ByteSink::handOn() {
    if (hi_ == lo_) return true;
    const bool ok = writer_->submit(std::move(block_), lo_, hi_, at_);
    // Emptied after the move, so that writeAt asks for a spare block.
    block_.clear();
    lo_ = hi_ = 0;
    return ok || failWith(writer_->why());
}

bool ByteSink::flush() {
    if (failed()) return false;
    if (memory_ != nullptr) return true;
    // The last block goes out from this thread, after those queued.
    const bool ok = hi_ == lo_ || writer_->writeNow(block_.data() + lo_, hi_ - lo_, at_);
    lo_ = hi_ = 0;
    if (!ok || !writer_->drain()) return failWith(writer_->why());
    return true;
}
