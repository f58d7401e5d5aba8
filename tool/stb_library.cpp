// The one place where stb's implementations are compiled.

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION

#include "tool/stb.h"
