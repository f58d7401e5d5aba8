#pragma once

// Where a writer's bytes go: a file descriptor (which need not be seekable)
// or a growing block in memory.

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
    bool failed() const { return !why_.empty(); }
    const std::string& why() const { return why_; }

private:
    int fd_ = -1;
    std::vector<uint8_t>* memory_ = nullptr;
    std::string why_;
};
