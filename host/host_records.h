#pragma once

#include <cstdint>

#include "host/call_convention.h"

// Byte offsets of the host records that the filter reads and writes. Records
// belong to the host; the filter touches only the fields named here, each at
// its offset, little-endian, through the helpers of host/bytes.h.

// BitmapDescriptor: the host's bitmap record (32-bit fields).
namespace BitmapDescriptor {
constexpr uint32_t width = 0x0C;
constexpr uint32_t height = 0x10;
constexpr uint32_t bitsPerPixel = 0x14;
constexpr uint32_t colorCount = 0x28;
constexpr uint32_t viewOrigin = 0x30;
constexpr uint32_t colorOrder = 0x34;
}  // namespace BitmapDescriptor

// viewOrigin values.
constexpr int32_t ORIGIN_TOP_LEFT = 1;
constexpr int32_t ORIGIN_BOTTOM_LEFT = 4;

// colorOrder values.
constexpr int32_t COLOR_ORDER_PALETTE = 0;
constexpr int32_t COLOR_ORDER_DIRECT = 1;

// Format codes of FileInfo and SaveRequest.
constexpr uint32_t TGA_PLAIN = 4;
constexpr uint32_t TGA_RLE = 262;

// InfoRequest: what fltInfo receives.
namespace InfoRequest {
constexpr uint32_t fileHandle = 0x04;
constexpr uint32_t fileInfo = 0x08;
constexpr uint32_t size = 0x0C;
}  // namespace InfoRequest

// FileInfo: what the information query fills.
namespace FileInfo {
constexpr uint32_t format = 0x04;
constexpr uint32_t width = 0x28;
constexpr uint32_t height = 0x2C;
constexpr uint32_t bitsPerPixel = 0x30;
constexpr uint32_t imageSize = 0x38;
constexpr uint32_t compression = 0x3C;  // 11 UTF-16 units
constexpr uint32_t compressionUnits = 11;
constexpr uint32_t viewOrigin = 0x64;
constexpr uint32_t colorOrder = 0x68;
constexpr uint32_t flags = 0x7C;
constexpr uint32_t size = 0x80;
}  // namespace FileInfo

constexpr uint32_t FILEINFO_FLAG_16_BIT = 0x800;

// LoadRequest: what fltLoad receives.
namespace LoadRequest {
constexpr uint32_t fileName = 0x00;
constexpr uint32_t bitmap = 0x04;
constexpr uint32_t rowCallback = 0x0C;
constexpr uint32_t callbackUserData = 0x10;
constexpr uint32_t bufferSize = 0x34;
constexpr uint32_t firstRow = 0x44;
constexpr uint32_t rowCount = 0x4C;
constexpr uint32_t callbackContext = 0x58;
constexpr uint32_t size = 0x5C;
}  // namespace LoadRequest

// Flag word of the row callback.
constexpr uint32_t ROWFLAG_ALWAYS = 0x03;
constexpr uint32_t ROWFLAG_FIRST = 0x04;
constexpr uint32_t ROWFLAG_LAST = 0x08;
constexpr uint32_t ROWFLAG_UNCOMPRESSED = 0x20;

// Row callback: context, bitmap, row, flags, row index, rows in buffer (1),
// user data. 1 asks for the next row; anything else stops the load.
typedef int32_t(TGA_CALL* RowCallback)(uint32_t context, void* bitmap, const uint8_t* row,
                                       uint32_t flags, int32_t rowIndex, int32_t rowsInBuffer,
                                       uint32_t userData);

// SaveRequest: what fltSave receives. Laid out without alignment: the three
// operations sit at odd offsets.
namespace SaveRequest {
constexpr uint32_t fileName = 0x00;
constexpr uint32_t bitmap = 0x04;
constexpr uint32_t bitsPerPixel = 0x08;
constexpr uint32_t format = 0x0C;
constexpr uint32_t flags = 0x10;
constexpr uint32_t passThrough1 = 0x14;
constexpr uint32_t passThrough2 = 0x18;
constexpr uint32_t prepare = 0x79D;
constexpr uint32_t finish = 0x7A1;
constexpr uint32_t getRow = 0x7A5;
constexpr uint32_t size = 0x7A9;
}  // namespace SaveRequest

constexpr uint32_t SAVE_FLAG_TRUE_COLOR = 0x1000;

// Converts the bitmap for the save and hands out the converted bitmap, a row
// buffer and a palette block through the three slots. 1 or more is success.
typedef int32_t(TGA_CALL* SavePrepare)(void* bitmap, void** convertedSlot, int32_t bitsPerPixel,
                                       uint32_t* flagWord, void** rowBufferSlot, int32_t one,
                                       uint32_t passThrough1, uint32_t passThrough2,
                                       void** paletteSlot);

// Fills the row buffer with one converted row. Exactly 1 is success.
typedef int32_t(TGA_CALL* SaveGetRow)(void* bitmap, void* converted, void* rowBuffer,
                                      int32_t rowIndex, int32_t one, uint32_t flagWord,
                                      uint32_t passThrough1, uint32_t passThrough2,
                                      void* paletteBlock);

// Releases what prepare handed out. Its result is not looked at.
typedef int32_t(TGA_CALL* SaveFinish)(void* bitmap, void** convertedSlot, uint32_t* flagWord,
                                      void** rowBufferSlot, void** paletteSlot);

// The palette block that prepare hands out holds its four-byte entries from
// this byte on.
constexpr uint32_t PALETTE_BLOCK_ENTRIES = 8;
