#pragma once

// Where a writer's bytes go: a file descriptor (which need not be seekable)
// or a growing block in memory. Bytes for a descriptor are gathered into
// blocks, so that a file costs a few calls rather than one a row or chunk;
// flush() hands on what is held.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteSink {
public:
    explicit ByteSink(int fd) : fd_(fd) {}
    explicit ByteSink(std::vector<uint8_t>* memory) : memory_(memory) {}

    // False once a write has failed; why() then says why.
    bool write(const void* data, size_t n);
    bool flush();
    bool failed() const { return !why_.empty(); }
    const std::string& why() const { return why_; }

private:
    bool put(const uint8_t* p, size_t n);

    int fd_ = -1;
    // Below the allocator's threshold for pages of their own, so that a file
    // reuses freed memory instead of mapping (and faulting in) fresh pages.
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<uint8_t> held_;
    std::vector<uint8_t>* memory_ = nullptr;
    std::string why_;
};
