#pragma once

// The module's exports, as a host declares them. On Windows they are
// exported by name and ordinal: DllMain 1, fltInfo 100, fltLoad 101,
// fltSave 102.

#include <cstdint>

#include "host/call_convention.h"

#if defined(_WIN32)
#  define TGA_DLLMAIN_CALL __stdcall
#else
#  define TGA_DLLMAIN_CALL
#endif

extern "C" {
typedef int32_t(TGA_DLLMAIN_CALL* DllMainFn)(void* module, uint32_t reason, void* reserved);
typedef int32_t(TGA_CALL* FilterEntryFn)(void* request);
}

// For hosts that link the module directly rather than look the entries up.
extern "C" {
int32_t TGA_DLLMAIN_CALL DllMain(void* module, uint32_t reason, void* reserved);
int32_t TGA_CALL fltInfo(void* request);
int32_t TGA_CALL fltLoad(void* request);
int32_t TGA_CALL fltSave(void* request);
}
