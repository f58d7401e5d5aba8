#pragma once

// The chunks of a PNG file that carry an image's metadata: tEXt (or iTXt
// for UTF-8 beyond ASCII) Author, Comment and Description, gAMA and pHYs.

#include "tool/formats/image_metadata.h"

class ByteSink;

// Writes them, after the header and before the image data. False when the
// sink fails.
bool writePngMetadata(ByteSink* sink, const ImageMetadata& metadata);
