#pragma once

// stb_image's TGA loader and stb_image_write's TGA writer, built into the
// benchmark as the peers that a program would link instead of the filter.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// stbi_load of the file, each pixel in the layout stb picks (comp bytes).
unsigned char* peerStbLoad(const char* path, int* width, int* height, int* comp);
void peerStbFree(unsigned char* pixels);
const char* peerStbFailure(void);

// stbi_write_tga of top-first rows of comp bytes a pixel, run-length or not.
int peerStbWrite(const char* path, int width, int height, int comp, const void* pixels,
                 int runLength);

// The most bytes that stb held at once since the last reset.
void peerStbResetPeak(void);
size_t peerStbPeak(void);

#ifdef __cplusplus
}
#endif
