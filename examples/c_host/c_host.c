/* A host in plain C89, built against include/tgafilter.h alone: it asks what
 * a 24-bit file holds, loads it row by row into a bitmap of its own, saves
 * that bitmap as a run-length file, loads the saved file and compares.
 *
 * c_host KERNEL FILTER SAMPLE.tga OUTPUT.tga
 * Exit status 0 when every step gave what it should, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bind_module.h"
#include "tgafilter.h"

/* ---- Records are byte arrays: every field at its offset, little-endian ---- */

static uint32_t get32(const uint8_t* record, uint32_t offset) {
    const uint8_t* p = record + offset;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put32(uint8_t* record, uint32_t offset, uint32_t value) {
    uint8_t* p = record + offset;
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
}

/* Pointers travel as 32-bit addresses; the module is 32-bit. */
typedef char PointersAre32Bits[sizeof(void*) == 4 ? 1 : -1];

static void putPointer(uint8_t* record, uint32_t offset, const void* pointer) {
    uint32_t address;
    memcpy(&address, &pointer, sizeof address);
    put32(record, offset, address);
}

/* Function fields: the address of the callback, copied as ISO C allows. */
#define PUT_FUNCTION(record, offset, function)                 \
    do {                                                       \
        uint32_t address_;                                     \
        memcpy(&address_, &(function), sizeof address_);       \
        put32(record, offset, address_);                       \
    } while (0)

static int failures = 0;

static void check(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "c_host: FAILED: %s\n", what);
        ++failures;
    }
}

/* ---- The host's image: rows of 3-byte pixels in the bitmap's own order ---- */

typedef struct Image {
    uint8_t bitmap[TGAFILTER_BITMAP_SIZE]; /* the BitmapDescriptor the filter sees */
    uint8_t* pixels;
    uint32_t rowBytes;
    int32_t rowsDelivered;
    int32_t flagErrors;
} Image;

static int makeImage(Image* image, int32_t width, int32_t height) {
    memset(image, 0, sizeof *image);
    put32(image->bitmap, TGAFILTER_BITMAP_WIDTH, (uint32_t)width);
    put32(image->bitmap, TGAFILTER_BITMAP_HEIGHT, (uint32_t)height);
    put32(image->bitmap, TGAFILTER_BITMAP_BITS_PER_PIXEL, 24);
    image->rowBytes = (uint32_t)width * 3u;
    image->pixels = (uint8_t*)malloc(image->rowBytes * (uint32_t)height + 1);
    return image->pixels != NULL;
}

static int32_t heightOf(const Image* image) { return (int32_t)get32(image->bitmap, TGAFILTER_BITMAP_HEIGHT); }

/* Row `top` counted from the top of the picture, wherever the bitmap keeps it. */
static const uint8_t* rowFromTop(const Image* image, int32_t top) {
    const int32_t height = heightOf(image);
    const int32_t index = get32(image->bitmap, TGAFILTER_BITMAP_VIEW_ORIGIN) == TGAFILTER_ORIGIN_BOTTOM_LEFT
                              ? height - 1 - top
                              : top;
    return image->pixels + (uint32_t)index * image->rowBytes;
}

/* ---- Information query ---------------------------------------------------- */

static void queryInfo(const BoundModule* m, const char* path, int32_t* width, int32_t* height) {
    uint8_t request[TGAFILTER_INFO_REQUEST_SIZE];
    uint8_t info[TGAFILTER_FILEINFO_SIZE];
    int32_t result;
    /* The host opens the file and keeps the handle; the filter reads the header. */
    const TgaHostHandle file = m->hostOpen(path, TGAFILTER_OPEN_READ_ONLY, TGAFILTER_PERMIT_READ);
    check(file != TGAFILTER_INVALID_HANDLE, "the sample opens");
    memset(request, 0, sizeof request);
    memset(info, 0, sizeof info);
    put32(request, TGAFILTER_INFO_FILE_HANDLE, (uint32_t)file);
    putPointer(request, TGAFILTER_INFO_FILE_INFO, info);
    result = m->info(request);
    m->hostClose(file);

    check(result == TGAFILTER_RESULT_OK, "fltInfo returns 1");
    check(get32(info, TGAFILTER_FILEINFO_BITS_PER_PIXEL) == 24, "fltInfo reports 24 bits");
    check(get32(info, TGAFILTER_FILEINFO_COLOR_ORDER) == TGAFILTER_COLOR_ORDER_DIRECT,
          "fltInfo reports direct colour");
    *width = (int32_t)get32(info, TGAFILTER_FILEINFO_WIDTH);
    *height = (int32_t)get32(info, TGAFILTER_FILEINFO_HEIGHT);
    check(*width > 0 && *height > 0, "fltInfo reports a size");
    printf("info: %ld x %ld, %lu bits, format %lu\n", (long)*width, (long)*height,
           (unsigned long)get32(info, TGAFILTER_FILEINFO_BITS_PER_PIXEL),
           (unsigned long)get32(info, TGAFILTER_FILEINFO_FORMAT));
}

/* ---- Load ------------------------------------------------------------------- */

/* Rows arrive in file order, which is the bitmap's own order: row index i
 * goes to row i of the pixels. The row buffer is the filter's and is reused. */
static int32_t TGAFILTER_CALL takeRow(uint32_t context, void* bitmap, const uint8_t* row,
                                      uint32_t flags, int32_t rowIndex, int32_t rowsInBuffer,
                                      uint32_t userData) {
    Image* image;
    int32_t last;
    memcpy(&image, &userData, sizeof image);
    (void)bitmap;
    last = heightOf(image) - 1;
    if (context != 0x600Du || rowsInBuffer != 1 || rowIndex != image->rowsDelivered ||
        (flags & TGAFILTER_ROWFLAG_ALWAYS) != TGAFILTER_ROWFLAG_ALWAYS ||
        ((flags & TGAFILTER_ROWFLAG_FIRST) != 0) != (rowIndex == 0) ||
        ((flags & TGAFILTER_ROWFLAG_LAST) != 0) != (rowIndex == last))
        ++image->flagErrors;
    if (rowIndex >= 0 && rowIndex <= last)
        memcpy(image->pixels + (uint32_t)rowIndex * image->rowBytes, row, image->rowBytes);
    ++image->rowsDelivered;
    return 1;
}

static int32_t loadInto(const BoundModule* m, const char* path, Image* image) {
    uint8_t request[TGAFILTER_LOAD_REQUEST_SIZE];
    TgaRowCallback callback = takeRow;
    memset(request, 0, sizeof request);
    putPointer(request, TGAFILTER_LOAD_FILE_NAME, path);
    putPointer(request, TGAFILTER_LOAD_BITMAP, image->bitmap);
    PUT_FUNCTION(request, TGAFILTER_LOAD_ROW_CALLBACK, callback);
    putPointer(request, TGAFILTER_LOAD_USER_DATA, image);
    put32(request, TGAFILTER_LOAD_BUFFER_SIZE, 4096);
    /* The whole image as one band (only plain files look at the band). */
    put32(request, TGAFILTER_LOAD_FIRST_ROW, 0);
    put32(request, TGAFILTER_LOAD_ROW_COUNT, (uint32_t)heightOf(image));
    put32(request, TGAFILTER_LOAD_CONTEXT, 0x600Du);
    image->rowsDelivered = 0;
    image->flagErrors = 0;
    return m->load(request);
}

/* ---- Save -------------------------------------------------------------------- */

/* What prepare hands out: a converted bitmap (the same picture at 24 bits)
 * and a row buffer. A 24-bit file needs no palette block. */
typedef struct SaveState {
    const Image* source;
    uint8_t converted[TGAFILTER_BITMAP_SIZE];
    int32_t prepareCalls;
    int32_t finishCalls;
} SaveState;

static SaveState saveState;

static int32_t TGAFILTER_CALL prepare(void* bitmap, void** convertedSlot, int32_t bitsPerPixel,
                                      uint32_t* flagWord, void** rowBufferSlot, int32_t one,
                                      uint32_t passThrough1, uint32_t passThrough2,
                                      void** paletteSlot) {
    const Image* source = saveState.source;
    (void)bitmap;
    (void)one;
    (void)passThrough2;
    ++saveState.prepareCalls;
    check(passThrough1 == 0xCAFEu, "prepare gets the pass-through value");
    check((*flagWord & TGAFILTER_SAVE_FLAG_TRUE_COLOR) != 0, "the flag word says true colour");
    memcpy(saveState.converted, source->bitmap, sizeof saveState.converted);
    put32(saveState.converted, TGAFILTER_BITMAP_BITS_PER_PIXEL, (uint32_t)bitsPerPixel);
    *convertedSlot = saveState.converted;
    *rowBufferSlot = malloc(source->rowBytes);
    *paletteSlot = NULL;
    return *rowBufferSlot != NULL ? 1 : TGAFILTER_RESULT_NO_MEMORY;
}

/* rowIndex counts in the source bitmap's own order; the buffer gets the
 * row exactly as the file will hold it: blue, green, red. */
static int32_t TGAFILTER_CALL getRow(void* bitmap, void* converted, void* rowBuffer, int32_t rowIndex,
                                     int32_t one, uint32_t flagWord, uint32_t passThrough1,
                                     uint32_t passThrough2, void* paletteBlock) {
    const Image* source = saveState.source;
    (void)bitmap;
    (void)converted;
    (void)one;
    (void)flagWord;
    (void)passThrough1;
    (void)passThrough2;
    (void)paletteBlock;
    if (rowIndex < 0 || rowIndex >= heightOf(source)) return 0;
    memcpy(rowBuffer, source->pixels + (uint32_t)rowIndex * source->rowBytes, source->rowBytes);
    return 1;
}

static int32_t TGAFILTER_CALL finish(void* bitmap, void** convertedSlot, uint32_t* flagWord,
                                     void** rowBufferSlot, void** paletteSlot) {
    (void)bitmap;
    (void)flagWord;
    (void)paletteSlot;
    ++saveState.finishCalls;
    free(*rowBufferSlot);
    *rowBufferSlot = NULL;
    *convertedSlot = NULL;
    return 1;
}

static int32_t saveFrom(const BoundModule* m, const char* path, const Image* image) {
    /* Packed: the operations sit at odd offsets, so the record is bytes. */
    uint8_t* request = (uint8_t*)calloc(1, TGAFILTER_SAVE_REQUEST_SIZE);
    TgaSavePrepare prepareFn = prepare;
    TgaSaveGetRow getRowFn = getRow;
    TgaSaveFinish finishFn = finish;
    int32_t result;
    if (request == NULL) return TGAFILTER_RESULT_NO_MEMORY;
    memset(&saveState, 0, sizeof saveState);
    saveState.source = image;
    putPointer(request, TGAFILTER_SAVE_FILE_NAME, path);
    putPointer(request, TGAFILTER_SAVE_BITMAP, image->bitmap);
    put32(request, TGAFILTER_SAVE_BITS_PER_PIXEL, 24);
    put32(request, TGAFILTER_SAVE_FORMAT, TGAFILTER_FORMAT_RLE);
    put32(request, TGAFILTER_SAVE_PASS_THROUGH_1, 0xCAFEu);
    PUT_FUNCTION(request, TGAFILTER_SAVE_PREPARE, prepareFn);
    PUT_FUNCTION(request, TGAFILTER_SAVE_GET_ROW, getRowFn);
    PUT_FUNCTION(request, TGAFILTER_SAVE_FINISH, finishFn);
    result = m->save(request);
    free(request);
    check(saveState.prepareCalls == 1 && saveState.finishCalls == 1, "prepare and finish run once each");
    return result;
}

/* ---- The run ------------------------------------------------------------------ */

int main(int argc, char** argv) {
    BoundModule m;
    Image original;
    Image reloaded;
    int32_t width = 0;
    int32_t height = 0;
    int32_t top;

    if (argc != 5) {
        fprintf(stderr, "usage: c_host KERNEL FILTER SAMPLE.tga OUTPUT.tga\n");
        return 2;
    }
    if (!bindModule(&m, argv[1], argv[2])) return 1;

    queryInfo(&m, argv[3], &width, &height);
    if (failures != 0 || !makeImage(&original, width, height) || !makeImage(&reloaded, width, height)) {
        unbindModule(&m);
        return 1;
    }

    check(loadInto(&m, argv[3], &original) == TGAFILTER_RESULT_OK, "fltLoad returns 1");
    check(original.rowsDelivered == height && original.flagErrors == 0,
          "fltLoad delivers every row once, in order, with its flags");
    printf("load: %ld rows, origin %lu\n", (long)original.rowsDelivered,
           (unsigned long)get32(original.bitmap, TGAFILTER_BITMAP_VIEW_ORIGIN));

    remove(argv[4]);
    check(saveFrom(&m, argv[4], &original) == TGAFILTER_RESULT_OK, "fltSave returns 1");

    check(loadInto(&m, argv[4], &reloaded) == TGAFILTER_RESULT_OK, "the saved file loads");
    check(get32(reloaded.bitmap, TGAFILTER_BITMAP_VIEW_ORIGIN) == TGAFILTER_ORIGIN_BOTTOM_LEFT,
          "saved files are bottom-left");
    for (top = 0; top < height; ++top) {
        if (memcmp(rowFromTop(&original, top), rowFromTop(&reloaded, top), original.rowBytes) != 0) {
            check(0, "the saved file holds the loaded pixels");
            break;
        }
    }
    printf("save: %s, %s\n", argv[4], failures == 0 ? "pixels match" : "pixels differ");

    /* What a host gets for requests it filled wrongly. */
    check(m.load(NULL) == TGAFILTER_RESULT_NULL_REQUEST, "a null request gives -13");

    free(original.pixels);
    free(reloaded.pixels);
    unbindModule(&m);
    return failures == 0 ? 0 : 1;
}
