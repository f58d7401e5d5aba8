#pragma once

// The picture size an image file's header declares, read from its first
// bytes alone: for judging what arrives on standard input before the rest
// of it is kept anywhere.

#include <cstddef>
#include <cstdint>

#include "tool/formats/image_format.h"

// Fills *width and *height from the header at the start of head (size
// bytes of it) in the given format. False when the bytes hold no whole
// header of the kinds read here (PNG, GIF, BMP, JPEG), or name their size
// only further on; the file is then judged whole by its reader.
bool declaredSize(const uint8_t* head, size_t size, ImageFormat format, uint64_t* width,
                  uint64_t* height);
