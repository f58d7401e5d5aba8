#pragma once

// stb_image and stb_image_write from Debian's libstb-dev, as the tool
// configures them. TGA is left out of stb_image: TGA files go through the
// filter.

#define STBI_NO_TGA
#define STBI_NO_STDIO
#define STBI_WRITE_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_PIC

#include <stb_image.h>
#include <stb_image_write.h>
