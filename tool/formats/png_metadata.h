#pragma once

// The chunks of a PNG file that carry an image's metadata: tEXt Author,
// Comment and Description, gAMA and pHYs.

#include <spng.h>

#include "tool/formats/image_metadata.h"

// Sets them on an encoder, before its image. libspng keeps pointers to the
// text: metadata must outlive the encoding. Returns libspng's code.
int setPngMetadata(spng_ctx* ctx, const ImageMetadata& metadata);
