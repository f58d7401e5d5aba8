#pragma once

// Writing what a partial load recovered as the whole picture: the rows the
// file never delivered are made transparent as they are written, so a short
// file costs the rows it holds and the writer's own memory, whatever size
// its header declares.

#include <string>
#include <vector>

#include "tool/formats/image_writer.h"
#include "tool/load_tga.h"

// The picture in the given format; empty with *error when it cannot be
// written.
std::vector<uint8_t> encodeRecovered(const TgaLoad& load, ImageFormat format,
                                     const WriteOptions& options, std::string* error);
