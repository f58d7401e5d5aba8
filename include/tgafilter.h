/*
 * tgafilter.h: everything a host needs to load and call the TGA filter
 * module (tgafilter.dll, libtgafilter.so), in C89 or C++, with <stdint.h>
 * alone. Records are byte arrays: read and write each field at its offset,
 * little-endian; never overlay a struct, since several fields sit at odd
 * offsets. Pointer and function fields hold 32-bit addresses.
 * docs/host-integration.md explains every field and call.
 */
#ifndef TGAFILTER_H
#define TGAFILTER_H

#include <stdint.h>

/* ---- Calling convention ------------------------------------------------ */

/* Convention of the flt exports, the host services and every host callback. */
#if defined(_WIN32)
#  if defined(TGA_USE_CDECL)
#    define TGAFILTER_CALL __cdecl
#  else
#    define TGAFILTER_CALL __stdcall
#  endif
/* DllMain is __stdcall in every build, as the Windows loader calls it. */
#  define TGAFILTER_DLLMAIN_CALL __stdcall
#else
#  define TGAFILTER_CALL
#  define TGAFILTER_DLLMAIN_CALL
#endif

/* ---- Version ------------------------------------------------------------ */

#define TGAFILTER_VERSION_MAJOR 1 /* version of the module this header describes */
#define TGAFILTER_VERSION_MINOR 0 /* minor version */
#define TGAFILTER_VERSION_PATCH 0 /* patch level */

/* ---- Exports -------------------------------------------------------------- */

#define TGAFILTER_ORDINAL_DLLMAIN 1   /* Windows export ordinal of DllMain */
#define TGAFILTER_ORDINAL_INFO 100    /* ... of fltInfo */
#define TGAFILTER_ORDINAL_LOAD 101    /* ... of fltLoad */
#define TGAFILTER_ORDINAL_SAVE 102    /* ... of fltSave */

#ifdef __cplusplus
extern "C" {
#endif

/* DllMain: returns 1 for every reason; a host off Windows calls it with 1 after loading. */
typedef int32_t(TGAFILTER_DLLMAIN_CALL* TgaDllMainFn)(void* module, uint32_t reason, void* reserved);
/* fltInfo, fltLoad and fltSave: one request record in, a result code out. */
typedef int32_t(TGAFILTER_CALL* TgaEntryFn)(void* request);

/* For hosts that link the module rather than look its entries up. DllMain
 * is left undeclared, so that a host DLL can define its own. */
int32_t TGAFILTER_CALL fltInfo(void* infoRequest); /* what a file holds, from its header */
int32_t TGAFILTER_CALL fltLoad(void* loadRequest); /* decode a file row by row into the host */
int32_t TGAFILTER_CALL fltSave(void* saveRequest); /* write a host bitmap as a TGA file */

/* ---- Host callbacks --------------------------------------------------------- */

/* Receives each row of a load; 1 asks for the next, anything else stops the load with that value. */
typedef int32_t(TGAFILTER_CALL* TgaRowCallback)(uint32_t context, void* bitmap, const uint8_t* row,
                                                uint32_t flags, int32_t rowIndex,
                                                int32_t rowsInBuffer, uint32_t userData);
/* Converts the bitmap for a save and fills the three slots; 1 or more is success. */
typedef int32_t(TGAFILTER_CALL* TgaSavePrepare)(void* bitmap, void** convertedSlot,
                                                int32_t bitsPerPixel, uint32_t* flagWord,
                                                void** rowBufferSlot, int32_t one,
                                                uint32_t passThrough1, uint32_t passThrough2,
                                                void** paletteSlot);
/* Fills the row buffer with one converted row; exactly 1 is success. */
typedef int32_t(TGAFILTER_CALL* TgaSaveGetRow)(void* bitmap, void* converted, void* rowBuffer,
                                               int32_t rowIndex, int32_t one, uint32_t flagWord,
                                               uint32_t passThrough1, uint32_t passThrough2,
                                               void* paletteBlock);
/* Releases what prepare handed out; called once, last; its result is ignored. */
typedef int32_t(TGAFILTER_CALL* TgaSaveFinish)(void* bitmap, void** convertedSlot,
                                               uint32_t* flagWord, void** rowBufferSlot,
                                               void** paletteSlot);

/* ---- Host kernel services (imported by the filter) ---------------------------- */

typedef int32_t TgaHostHandle; /* a kernel file handle */

/* Opens a file; returns a handle standing at offset 0, or a negative one (TGAFILTER_INVALID_HANDLE) on failure. */
typedef TgaHostHandle(TGAFILTER_CALL* TgaHostOpenFn)(const char* name, uint32_t flags,
                                                      uint32_t permission);
/* Closes a handle the filter opened; result ignored. */
typedef int32_t(TGAFILTER_CALL* TgaHostCloseFn)(TgaHostHandle handle);
/* Reads up to count bytes; fewer only at the end of the file; -1 (or any count above the request) fails the call. */
typedef uint32_t(TGAFILTER_CALL* TgaHostReadFn)(TgaHostHandle handle, void* buffer, uint32_t count);
/* Moves the position by offset from an origin (TGAFILTER_SEEK_*); the new position or 0, negative on failure. */
typedef int32_t(TGAFILTER_CALL* TgaHostSeekFn)(TgaHostHandle handle, int32_t offset, uint32_t origin);
/* Writes count bytes; returns the bytes written. */
typedef uint32_t(TGAFILTER_CALL* TgaHostWriteFn)(TgaHostHandle handle, const void* buffer,
                                                 uint32_t count);
/* Allocates size bytes, need not be cleared; 0 on failure. */
typedef void*(TGAFILTER_CALL* TgaHostAllocFn)(uint32_t size);
/* Frees a block of TgaHostAllocFn; never given 0. */
typedef void(TGAFILTER_CALL* TgaHostFreeFn)(void* block);
/* Copies count (1 to 256) four-byte entries (TGAFILTER_PALETTE_ENTRY_*) into the bitmap's palette; result ignored. */
typedef int32_t(TGAFILTER_CALL* TgaHostSetPaletteFn)(void* bitmap, const void* entries,
                                                     uint32_t count);

#ifdef __cplusplus
}
#endif

/* The kernel DLL whose exports tgafilter.dll imports the services from, by
 * ordinal; a host's kernel goes by this name, or the DLL is built for its own
 * (docs/host-integration.md, "Building against a real kernel"). */
#ifndef TGAFILTER_KERNEL_DLL
#  define TGAFILTER_KERNEL_DLL "tgakernel.dll"
#endif

#define TGAFILTER_SERVICE_SET_PALETTE 126 /* kernel DLL export ordinal of hostSetPalette */
#define TGAFILTER_SERVICE_CLOSE 188       /* ... of hostClose */
#define TGAFILTER_SERVICE_OPEN 189        /* ... of hostOpen */
#define TGAFILTER_SERVICE_READ 190        /* ... of hostRead */
#define TGAFILTER_SERVICE_SEEK 191        /* ... of hostSeek */
#define TGAFILTER_SERVICE_WRITE 192       /* ... of hostWrite */
#define TGAFILTER_SERVICE_ALLOC 282       /* ... of hostAlloc */
#define TGAFILTER_SERVICE_FREE 283        /* ... of hostFree */

#define TGAFILTER_INVALID_HANDLE (-1)     /* what hostOpen returns on failure */
#define TGAFILTER_OPEN_READ_ONLY 0x0000   /* hostOpen flags of a load */
#define TGAFILTER_OPEN_READ_WRITE 0x0002  /* hostOpen flag: read and write */
#define TGAFILTER_OPEN_CREATE 0x0100      /* hostOpen flag: create when missing */
#define TGAFILTER_OPEN_TRUNCATE 0x0200    /* hostOpen flag: empty the file first */
#define TGAFILTER_PERMIT_READ 0x100       /* hostOpen permission of a load */
#define TGAFILTER_PERMIT_WRITE 0x80       /* hostOpen permission of a save */
#define TGAFILTER_SEEK_START 0            /* hostSeek origin: start of the file */
#define TGAFILTER_SEEK_CURRENT 1          /* hostSeek origin: current position */

/* ---- Result codes ----------------------------------------------------------- */

#define TGAFILTER_RESULT_OK 1               /* success */
#define TGAFILTER_RESULT_FAILED 0           /* info: unreadable header or unsupported size; load: no input buffer */
#define TGAFILTER_RESULT_NO_MEMORY (-1)     /* a buffer could not be allocated or its size does not fit 32 bits */
#define TGAFILTER_RESULT_WRITE_FAILED (-5)  /* a save's write came up short */
#define TGAFILTER_RESULT_READ_FAILED (-7)   /* out of data, band outside the image, or a failed read or seek */
#define TGAFILTER_RESULT_NO_FILE_NAME (-8)  /* a load request without a file name */
#define TGAFILTER_RESULT_BAD_FORMAT (-9)    /* not an accepted TGA file, or a bitmap a TGA header cannot describe */
#define TGAFILTER_RESULT_OPEN_FAILED (-10)  /* a load's hostOpen failed */
#define TGAFILTER_RESULT_NULL_REQUEST (-13) /* null request, or a null record or callback field in it */
#define TGAFILTER_RESULT_CREATE_FAILED (-14) /* a save's hostOpen failed */
#define TGAFILTER_RESULT_BAD_BPP (-27)      /* a bitmap or file depth that is not accepted */

/* ---- Constants of the records ------------------------------------------------ */

#define TGAFILTER_FORMAT_PLAIN 4            /* format code: plain pixel data */
#define TGAFILTER_FORMAT_RLE 262            /* format code: run-length pixel data */
#define TGAFILTER_ORIGIN_TOP_LEFT 1         /* viewOrigin: first row stored is the top one */
#define TGAFILTER_ORIGIN_BOTTOM_LEFT 4      /* viewOrigin: first row stored is the bottom one */
#define TGAFILTER_COLOR_ORDER_PALETTE 0     /* colorOrder: pixels index the file's colour map */
#define TGAFILTER_COLOR_ORDER_DIRECT 1      /* colorOrder: pixels carry their colour */
#define TGAFILTER_ROWFLAG_ALWAYS 0x03       /* row callback flags: set on every row */
#define TGAFILTER_ROWFLAG_FIRST 0x04        /* row callback flags: first row of the band */
#define TGAFILTER_ROWFLAG_LAST 0x08         /* row callback flags: last row of the band */
#define TGAFILTER_ROWFLAG_UNCOMPRESSED 0x20 /* row callback flags: the file is plain */
#define TGAFILTER_SAVE_FLAG_TRUE_COLOR 0x1000 /* save flag word: set for depths above 8 */
#define TGAFILTER_FILEINFO_FLAG_16_BIT 0x800  /* FileInfo flags: set for 16-bit files, never cleared */

/* ---- BitmapDescriptor: the host's bitmap record ------------------------------- */

#define TGAFILTER_BITMAP_WIDTH 0x0C         /* int32: pixels per row */
#define TGAFILTER_BITMAP_HEIGHT 0x10        /* int32: rows */
#define TGAFILTER_BITMAP_BITS_PER_PIXEL 0x14 /* int32: 1, 4, 8, 16, 24 or 32 */
#define TGAFILTER_BITMAP_COLOR_COUNT 0x28   /* int32: palette entries, written by a load */
#define TGAFILTER_BITMAP_VIEW_ORIGIN 0x30   /* int32: TGAFILTER_ORIGIN_*, written by a load */
#define TGAFILTER_BITMAP_COLOR_ORDER 0x34   /* int32: TGAFILTER_COLOR_ORDER_*, written by a load */
#define TGAFILTER_BITMAP_SIZE 0x38          /* bytes the filter may touch: a bitmap record holds at least these */

/* ---- InfoRequest: what fltInfo receives -------------------------------------- */

#define TGAFILTER_INFO_FILE_HANDLE 0x04     /* int32: a handle the host opened and keeps */
#define TGAFILTER_INFO_FILE_INFO 0x08       /* pointer: the FileInfo to fill */
#define TGAFILTER_INFO_REQUEST_SIZE 0x0C    /* bytes of the record */

/* ---- FileInfo: what the information query fills ------------------------------- */

#define TGAFILTER_FILEINFO_FORMAT 0x04      /* uint32: TGAFILTER_FORMAT_* */
#define TGAFILTER_FILEINFO_WIDTH 0x28       /* uint32: pixels per row */
#define TGAFILTER_FILEINFO_HEIGHT 0x2C      /* uint32: rows */
#define TGAFILTER_FILEINFO_BITS_PER_PIXEL 0x30 /* uint32: 8, 16, 24 or 32 */
#define TGAFILTER_FILEINFO_IMAGE_SIZE 0x38  /* uint32: rows padded to 4 bytes, times the height */
#define TGAFILTER_FILEINFO_COMPRESSION 0x3C /* 11 UTF-16 units: "Run Length" for run-length files */
#define TGAFILTER_FILEINFO_COMPRESSION_UNITS 11 /* UTF-16 units of the compression field */
#define TGAFILTER_FILEINFO_VIEW_ORIGIN 0x64 /* int32: TGAFILTER_ORIGIN_* */
#define TGAFILTER_FILEINFO_COLOR_ORDER 0x68 /* int32: TGAFILTER_COLOR_ORDER_* */
#define TGAFILTER_FILEINFO_FLAGS 0x7C       /* uint32: TGAFILTER_FILEINFO_FLAG_16_BIT added */
#define TGAFILTER_FILEINFO_SIZE 0x80        /* bytes of the record */

/* ---- LoadRequest: what fltLoad receives --------------------------------------- */

#define TGAFILTER_LOAD_FILE_NAME 0x00       /* pointer: name handed to hostOpen */
#define TGAFILTER_LOAD_BITMAP 0x04          /* pointer: the target BitmapDescriptor */
#define TGAFILTER_LOAD_ROW_CALLBACK 0x0C    /* function: TgaRowCallback */
#define TGAFILTER_LOAD_USER_DATA 0x10       /* uint32: last argument of the callback */
#define TGAFILTER_LOAD_BUFFER_SIZE 0x34     /* uint32: input buffer bytes */
#define TGAFILTER_LOAD_FIRST_ROW 0x44       /* int32: first row of the band, from the top (plain files) */
#define TGAFILTER_LOAD_ROW_COUNT 0x4C       /* int32: rows of the band (plain files) */
#define TGAFILTER_LOAD_CONTEXT 0x58         /* uint32: first argument of the callback */
#define TGAFILTER_LOAD_REQUEST_SIZE 0x5C    /* bytes of the record */

/* ---- SaveRequest: what fltSave receives (packed) ------------------------------- */

#define TGAFILTER_SAVE_FILE_NAME 0x00       /* pointer: name handed to hostOpen */
#define TGAFILTER_SAVE_BITMAP 0x04          /* pointer: the source BitmapDescriptor */
#define TGAFILTER_SAVE_BITS_PER_PIXEL 0x08  /* int32: file depth, 8, 16, 24 or 32 */
#define TGAFILTER_SAVE_FORMAT 0x0C          /* uint32: TGAFILTER_FORMAT_RLE for run-length rows */
#define TGAFILTER_SAVE_FLAGS 0x10           /* uint32: flag word, written back after prepare */
#define TGAFILTER_SAVE_PASS_THROUGH_1 0x14  /* uint32: handed to prepare and getRow */
#define TGAFILTER_SAVE_PASS_THROUGH_2 0x18  /* uint32: handed to prepare and getRow */
#define TGAFILTER_SAVE_PREPARE 0x79D        /* function: TgaSavePrepare */
#define TGAFILTER_SAVE_FINISH 0x7A1         /* function: TgaSaveFinish */
#define TGAFILTER_SAVE_GET_ROW 0x7A5        /* function: TgaSaveGetRow */
#define TGAFILTER_SAVE_REQUEST_SIZE 0x7A9   /* bytes of the record */

/* A palette entry of hostSetPalette: four bytes at these offsets. The fourth
 * is the entry's alpha where the file's colour map has 32-bit entries, and 0
 * for every other map and for the grey ramp, so it is opacity only for a
 * file of 32-bit map entries. */
#define TGAFILTER_PALETTE_ENTRY_BLUE 0
#define TGAFILTER_PALETTE_ENTRY_GREEN 1
#define TGAFILTER_PALETTE_ENTRY_RED 2
#define TGAFILTER_PALETTE_ENTRY_FOURTH 3
#define TGAFILTER_PALETTE_ENTRY_SIZE 4
#define TGAFILTER_PALETTE_BLOCK_ENTRIES 8   /* byte of prepare's palette block where its 256 entries start */
#define TGAFILTER_PALETTE_BLOCK_SIZE 1032   /* bytes of the palette block: 8, then 256 four-byte entries */

#endif /* TGAFILTER_H */
