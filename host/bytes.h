#pragma once

#include <cstdint>

// Host records and TGA structures are read and written a byte at a time:
// several fields sit at odd offsets, and no struct layout is trusted.

static_assert(sizeof(void*) == 4, "host records carry 32-bit pointers: build for 32 bits");

inline uint16_t get16le(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t get32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t getSigned32le(const uint8_t* p) {
    return static_cast<int32_t>(get32le(p));
}

inline void put16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put32le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// A pointer field of a host record is a 32-bit address.
template <typename T>
inline T* getPointer(const uint8_t* p) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(get32le(p)));
}

inline void putPointer(uint8_t* p, const void* v) {
    put32le(p, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v)));
}

template <typename Fn>
inline Fn getFunction(const uint8_t* p) {
    return reinterpret_cast<Fn>(static_cast<uintptr_t>(get32le(p)));
}

template <typename Fn>
inline void putFunction(uint8_t* p, Fn fn) {
    put32le(p, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fn)));
}
