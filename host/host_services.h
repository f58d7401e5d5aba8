#pragma once

#include <cstdint>

#include "host/call_convention.h"

// The eight services that the filter imports from the host kernel. On
// Windows they are bound by ordinal (open 189, close 188, read 190, seek 191,
// write 192, allocate 282, free 283, set palette 126); on Linux by these names.

typedef int32_t HostHandle;

constexpr HostHandle HOST_INVALID_HANDLE = -1;

// hostOpen flags, the conventional open encoding.
constexpr uint32_t HOST_OPEN_READ_ONLY = 0x0000;
constexpr uint32_t HOST_OPEN_READ_WRITE = 0x0002;
constexpr uint32_t HOST_OPEN_CREATE = 0x0100;
constexpr uint32_t HOST_OPEN_TRUNCATE = 0x0200;
// hostOpen permission.
constexpr uint32_t HOST_PERMIT_READ = 0x100;
constexpr uint32_t HOST_PERMIT_WRITE = 0x80;

// hostSeek origins.
constexpr uint32_t HOST_SEEK_START = 0;
constexpr uint32_t HOST_SEEK_CURRENT = 1;

extern "C" {
HostHandle TGA_CALL hostOpen(const char* name, uint32_t flags, uint32_t permission);
int32_t TGA_CALL hostClose(HostHandle handle);
uint32_t TGA_CALL hostRead(HostHandle handle, void* buffer, uint32_t count);
int32_t TGA_CALL hostSeek(HostHandle handle, int32_t offset, uint32_t origin);
uint32_t TGA_CALL hostWrite(HostHandle handle, const void* buffer, uint32_t count);
void* TGA_CALL hostAlloc(uint32_t size);
void TGA_CALL hostFree(void* block);
int32_t TGA_CALL hostSetPalette(void* bitmap, const void* entries, uint32_t count);
}
