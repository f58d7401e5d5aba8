#pragma once

// One writer per format behind openImageWriter, and what they share.

#include <memory>
#include <string>

#include "tool/formats/byte_sink.h"
#include "tool/formats/image_writer.h"

std::unique_ptr<ImageWriter> openPngWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                           const WriteOptions& options, std::string* error);
// What the PNG writer holds at most for an image of width x height with
// the given channels, beyond a streaming writer's few rows: the rows held
// for one compression and the bytes it makes of them, or its palette
// indices and theirs.
uint64_t pngWriterHolds(uint64_t width, uint64_t height, int channels);
std::unique_ptr<ImageWriter> openJpegWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                            const WriteOptions& options, std::string* error);
std::unique_ptr<ImageWriter> openBmpWriter(std::unique_ptr<ByteSink> sink, const ImageShape& shape,
                                           std::string* error);
// Windows: PNG, JPEG, TIFF and GIF through the Windows Imaging Component.
std::unique_ptr<ImageWriter> openWicWriter(std::unique_ptr<ByteSink> sink, ImageFormat format,
                                           const ImageShape& shape, const WriteOptions& options,
                                           std::string* error);
// format is pam, ppm, pgm or pnm (grey images as PGM, others as PPM).
std::unique_ptr<ImageWriter> openPnmWriter(std::unique_ptr<ByteSink> sink, ImageFormat format,
                                           const ImageShape& shape, std::string* error);

// A row of RGBA with only the given channels (1 grey, 2 grey and alpha,
// 3 colour, 4 colour and alpha), written to out. Grey is taken from red,
// as a grey image holds it there.
void packRow(const uint8_t* rgba, uint32_t width, int channels, uint8_t* out);

// The grey of a colour pixel, for a grey-only format given a colour image.
inline uint8_t lumaOf(const uint8_t* rgb) {
    return static_cast<uint8_t>((rgb[0] * 77u + rgb[1] * 150u + rgb[2] * 29u + 128u) >> 8);
}
