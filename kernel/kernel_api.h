/*
 * Exports the kernel's functions from its library and imports them into Windows callers.
 */
#pragma once

#if defined(_WIN32)
#  if defined(TGA_KERNEL_BUILD)
#    define KERNEL_API __declspec(dllexport)
#  else
#    define KERNEL_API __declspec(dllimport)
#  endif
#else
#  define KERNEL_API __attribute__((visibility("default")))
#endif
