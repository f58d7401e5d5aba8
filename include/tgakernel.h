/*
 * tgakernel.h: the bitmap functions of the stand-in host kernel
 * (tgakernel.dll, libtgakernel.so), for a host that borrows its bitmaps or
 * reads back the palettes of its own, in C89 or C++. Plain C functions,
 * __cdecl, exported by these names; a host that loads the kernel at run
 * time finds them with GetProcAddress or dlsym under the same names, into
 * the Tgakernel*Fn types below. The eight services themselves are in
 * tgafilter.h. On Windows the kernel's hostOpen takes a name in UTF-8 (bytes
 * that are not UTF-8 in the ANSI code page), so that any name opens, and
 * names longer than 260 characters open too.
 *
 * hostSetPalette serves every bitmap record that docs/host-integration.md
 * describes. A record made by kernelCreateBitmap keeps its palette itself:
 * a pointer to 256 four-byte entries at TGAKERNEL_BITMAP_PALETTE and the
 * entry count at TGAKERNEL_BITMAP_PALETTE_ENTRIES. A record of the host's
 * own is never written: the kernel keeps its palette by the record's
 * address, kernelBitmapPalette and kernelBitmapPaletteEntries read it back,
 * and kernelForgetBitmapPalette gives it up before the host frees the
 * record (another record at the same address would otherwise inherit it).
 */
#ifndef TGAKERNEL_H
#define TGAKERNEL_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TGA_KERNEL_BUILD)
#    define TGAKERNEL_API __declspec(dllexport)
#  else
#    define TGAKERNEL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TGAKERNEL_API __attribute__((visibility("default")))
#else
#  define TGAKERNEL_API
#endif

/* The layout of a record that kernelCreateBitmap makes, beyond the fields of
 * tgafilter.h's TGAFILTER_BITMAP_* that it shares with every bitmap. */
#define TGAKERNEL_BITMAP_MAGIC_OFFSET 0x00     /* uint32: TGAKERNEL_BITMAP_MAGIC */
#define TGAKERNEL_BITMAP_PALETTE 0x38          /* pointer to 1024 bytes: 256 four-byte entries */
#define TGAKERNEL_BITMAP_PALETTE_ENTRIES 0x3C  /* uint32: entries of the last hostSetPalette */
#define TGAKERNEL_BITMAP_SIZE 0x40             /* bytes of the record */
#define TGAKERNEL_BITMAP_MAGIC 0x444D4254      /* "TBMD" */

#ifdef __cplusplus
extern "C" {
#endif

/* A zeroed bitmap record but for width, height and bitsPerPixel, with a
 * palette of its own; 0 when there is no memory. */
TGAKERNEL_API uint8_t* kernelCreateBitmap(int32_t width, int32_t height, int32_t bitsPerPixel);
/* Frees a record of kernelCreateBitmap and its palette. */
TGAKERNEL_API void kernelDestroyBitmap(uint8_t* bitmap);
/* The bitmap depth (1, 4, 8, 16, 24 or 32) that holds pixels of a file depth. */
TGAKERNEL_API int32_t kernelBitmapDepthFor(uint32_t pixelDepth);
/* The 256 four-byte entries of the bitmap's palette, as hostSetPalette left
 * them; 0 for a record of the host's own that no hostSetPalette has served. */
TGAKERNEL_API const uint8_t* kernelBitmapPalette(const uint8_t* bitmap);
/* Entries given by the last hostSetPalette on this bitmap; 0 when none. */
TGAKERNEL_API uint32_t kernelBitmapPaletteEntries(const uint8_t* bitmap);
/* Gives up the palette the kernel keeps for a record of the host's own;
 * nothing for a record it has none for, or one of kernelCreateBitmap. */
TGAKERNEL_API void kernelForgetBitmapPalette(const uint8_t* bitmap);

typedef uint8_t* (*TgakernelCreateBitmapFn)(int32_t width, int32_t height, int32_t bitsPerPixel);
typedef void (*TgakernelDestroyBitmapFn)(uint8_t* bitmap);
typedef const uint8_t* (*TgakernelBitmapPaletteFn)(const uint8_t* bitmap);
typedef uint32_t (*TgakernelBitmapPaletteEntriesFn)(const uint8_t* bitmap);
typedef void (*TgakernelForgetBitmapPaletteFn)(const uint8_t* bitmap);

#ifdef __cplusplus
}
#endif

#endif
