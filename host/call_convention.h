#pragma once

// One calling convention for the exports, the host services and the host
// callbacks. A 32-bit Windows host calls with __stdcall unless the build asks
// for __cdecl; on Linux there is only the platform's one convention.
#if defined(_WIN32)
#  if defined(TGA_USE_CDECL)
#    define TGA_CALL __cdecl
#  else
#    define TGA_CALL __stdcall
#  endif
#else
#  define TGA_CALL
#endif
