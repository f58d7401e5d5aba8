#pragma once

#include <cstdint>

// What the machine itself does with the same bytes: the ceilings that the
// filter's figures are held against.

// read() of the whole file, piece bytes at a time, into buffer (at least
// piece bytes). Returns the bytes read, or -1 when the file cannot be opened.
int64_t readWholeFile(const char* path, uint8_t* buffer, uint32_t piece);

// The reads of a plain load: headerBytes in one piece, then the pixel data
// piece bytes at a time, each piece copied on, as soon as it is read, into
// rows of rowBytes bytes at row, one after the other, as a reader that hands
// out rows from its own buffer must: the limit of that design.
int64_t readAndCopyWholeFile(const char* path, uint32_t headerBytes, uint8_t* buffer,
                             uint32_t piece, uint8_t* row, uint32_t rowBytes);

// write() of size bytes into a new file at path: first headerBytes in one
// piece, then the rest piece bytes at a time. False on any failure.
bool writeInPieces(const char* path, const uint8_t* data, uint64_t size, uint32_t headerBytes,
                   uint32_t piece);

// The file's bytes, or an empty result when it cannot be read.
bool slurpFile(const char* path, uint8_t** data, uint64_t* size);
