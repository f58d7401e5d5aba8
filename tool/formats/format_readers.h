#pragma once

// One reader per format behind openImageReader, and the limits they share.

#include <memory>
#include <string>

#include "tool/formats/byte_source.h"
#include "tool/formats/image_reader.h"

std::unique_ptr<ImageReader> openPngReader(std::unique_ptr<ByteSource> source, std::string* error);
std::unique_ptr<ImageReader> openJpegReader(std::unique_ptr<ByteSource> source, std::string* error);
std::unique_ptr<ImageReader> openGifReader(std::unique_ptr<ByteSource> source, std::string* error);
std::unique_ptr<ImageReader> openBmpReader(std::unique_ptr<ByteSource> source, std::string* error);
std::unique_ptr<ImageReader> openPnmReader(std::unique_ptr<ByteSource> source, std::string* error);
// Windows: PNG, JPEG, GIF and TIFF through the Windows Imaging Component.
std::unique_ptr<ImageReader> openWicReader(std::unique_ptr<ByteSource> source, ImageFormat format,
                                           std::string* error);

// False with *error when an image of this size is more than the tool takes.
bool imageSizeAcceptable(uint64_t width, uint64_t height, std::string* error);

// The bytes of a picture that a reader holds whole, width x height x
// bytesPerPixel, in *bytes; false with *error when this process cannot hold
// so many.
bool wholePictureBytes(uint64_t width, uint64_t height, uint32_t bytesPerPixel, size_t* bytes,
                       std::string* error);

// "ends after N of M bytes": a file shorter than its header declares.
std::string endsEarly(uint64_t has, uint64_t needs);
