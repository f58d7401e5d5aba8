/*
 * Compiles stb's TGA reader and writer into this file and wraps them in plain functions. The
 * reader's allocations go through counting versions of malloc, realloc and free, which keep
 * liveBytes and its high mark peakBytes. To measure one load, reset the peak, load, then read the
 * peak. The counters are plain statics, so the loads must not run on several threads at once.
 */
#include "stb_peers.h"

#include <stdlib.h>
#include <string.h>

static size_t liveBytes;
static size_t peakBytes;

/* Each block carries its size in front, so that frees can be counted. */
#define PEER_HEADER 16

/* A request for 1000 bytes takes 1016 from malloc, counts 1000 and returns the address 16 bytes
   in. The header isn't counted, so the peak is what stb asked for. */
static void* countedMalloc(size_t size) {
    unsigned char* p = (unsigned char*)malloc(size + PEER_HEADER);
    if (p == NULL) return NULL;
    memcpy(p, &size, sizeof size);
    liveBytes += size;
    if (liveBytes > peakBytes) peakBytes = liveBytes;
    return p + PEER_HEADER;
}

static void countedFree(void* block) {
    if (block == NULL) return;
    unsigned char* p = (unsigned char*)block - PEER_HEADER;
    size_t size;
    memcpy(&size, p, sizeof size);
    liveBytes -= size;
    free(p);
}

static void* countedRealloc(void* block, size_t size) {
    if (block == NULL) return countedMalloc(size);
    unsigned char* p = (unsigned char*)block - PEER_HEADER;
    /* The old size has to be read before realloc, which may release the old block. */
    size_t old;
    memcpy(&old, p, sizeof old);
    unsigned char* q = (unsigned char*)realloc(p, size + PEER_HEADER);
    /* On failure the old block is still valid and still counted, so the counters stay as they are. */
    if (q == NULL) return NULL;
    memcpy(q, &size, sizeof size);
    liveBytes = liveBytes - old + size;
    if (liveBytes > peakBytes) peakBytes = liveBytes;
    return q + PEER_HEADER;
}

/* These must be defined before stb_image.h is included, and all three together. They reach the
   reader only; the writer has macros of its own. */
#define STBI_MALLOC(size) countedMalloc(size)
#define STBI_REALLOC(block, size) countedRealloc(block, size)
#define STBI_FREE(block) countedFree(block)
#define STBI_ONLY_TGA
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

unsigned char* peerStbLoad(const char* path, int* width, int* height, int* comp) {
    return stbi_load(path, width, height, comp, 0);
}

/* Pixels must come back through here: the pointer lies 16 bytes inside its malloc block, so a
   plain free() on it would be invalid. */
void peerStbFree(unsigned char* pixels) { stbi_image_free(pixels); }

const char* peerStbFailure(void) { return stbi_failure_reason(); }

int peerStbWrite(const char* path, int width, int height, int comp, const void* pixels,
                 int runLength) {
    /* This is a global of stb that keeps its value between calls, so it is set for each write. */
    stbi_write_tga_with_rle = runLength;
    return stbi_write_tga(path, width, height, comp, pixels);
}

/* The mark starts from what is live now, not from zero, so blocks still held count towards the
   next peak. */
void peerStbResetPeak(void) { peakBytes = liveBytes; }

size_t peerStbPeak(void) { return peakBytes; }
