#pragma once

#include <cstdint>

#include "host/host_services.h"
#include "host/service_results.h"

// One block of file bytes that a reader takes from front to back and refills
// from the file when it is spent. Both the plain reader and the run-length
// decoder hold one; each names its own refill request below.
struct InputBuffer {
    uint8_t* buffer;
    uint32_t size;       // bytes allocated
    uint32_t available;  // bytes the last refill delivered
    uint32_t position;   // next byte to take
    bool failed;         // a refill's result was no count of bytes read

    // Takes a block of blockSize bytes. It starts spent, as though a refill
    // of blockSize bytes had been delivered and taken, so the first byte
    // wanted refills it and the first request is for the whole block.
    void hold(uint8_t* block, uint32_t blockSize) {
        buffer = block;
        size = blockSize;
        available = blockSize;
        position = blockSize + 1;
        failed = false;
    }

    bool spent() const { return position >= available; }

    // The plain reader's rule: ask for as many bytes as the last refill
    // delivered, so one short read shortens every read after it.
    void refillAsLastDelivered(HostHandle file) { refillWith(file, available); }

    // The run-length decoder's rule: always ask for the whole block.
    void refillWhole(HostHandle file) { refillWith(file, size); }

    // Gives the block back to the host; a buffer that holds none frees nothing.
    void release() {
        if (buffer != nullptr) hostFree(buffer);
        buffer = nullptr;
    }

private:
    // A broken read result delivers nothing, which both readers take as the
    // end of the data, and fails the load even where the row in hand needed
    // none of it.
    void refillWith(HostHandle file, uint32_t request) {
        const uint32_t delivered = hostRead(file, buffer, request);
        failed = failed || readResultBroken(delivered, request);
        available = failed ? 0 : delivered;
        position = 0;
    }
};
