#pragma once

// Where a writer's bytes go: a file descriptor (which need not be seekable)
// or a growing block in memory. Bytes for a descriptor are gathered into
// blocks, which a thread of their own writes while the next fills, so that a
// file costs a few calls and its copy into the system overlaps the work that
// makes it; flush() hands on what is held and waits until it is out.
//
// A sink on a regular file it may seek in (not opened to append) also
// places bytes at offsets of their own, so that a writer of fixed-size rows
// can take them in any order. Places that follow one another, up or down,
// are gathered into one block all the same.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BlockWriter;

class ByteSink {
public:
    explicit ByteSink(int fd);
    explicit ByteSink(std::vector<uint8_t>* memory);
    ~ByteSink();  // bytes not flushed are dropped
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    // Appends after the furthest byte written so far. False once a write
    // has failed; why() then says why.
    bool write(const void* data, size_t n);
    // Whether writeAt may be used.
    bool placesBytes() const { return memory_ != nullptr || positioned_; }
    // Puts n bytes at offset from where the sink began.
    bool writeAt(uint64_t offset, const void* data, size_t n);
    bool flush();
    bool failed() const { return !why_.empty(); }
    const std::string& why() const { return why_; }

private:
    bool failWith(const std::string& why);
    bool handOn();

    static constexpr size_t kBlock = 64 * 1024;

    std::unique_ptr<BlockWriter> writer_;
    bool positioned_ = false;
    // The block being filled holds bytes [lo_, hi_) for offsets from at_.
    std::vector<uint8_t> block_;
    size_t lo_ = 0;
    size_t hi_ = 0;
    uint64_t at_ = 0;
    bool downwards_ = false;  // the last places went down: fill the next block from its end
    uint64_t end_ = 0;        // one past the furthest byte written
    std::vector<uint8_t>* memory_ = nullptr;
    uint64_t memoryBase_ = 0;  // the bytes *memory_ held before
    std::string why_;
};
