/*
 * Moves a header between its 18 stored bytes and TgaHeader, field by field, with both directions
 * taking their offsets from TgaField. Values pass through as they are, since judging them is
 * validateHeader's part.
 */
#include "tga/tga_header.h"

#include "host/bytes.h"

// Takes no length: b must point to at least TGA_HEADER_SIZE readable bytes.
TgaHeader parseTgaHeader(const uint8_t* b) {
    TgaHeader h;
    h.idLength = b[TgaField::idLength];
    h.colorMapType = b[TgaField::colorMapType];
    h.imageType = b[TgaField::imageType];
    // Stored at byte 3, an odd offset, where a padded struct has no 16-bit member, so the header
    // cannot be copied over in one piece.
    h.colorMapFirst = get16le(b + TgaField::colorMapFirst);
    h.colorMapLength = get16le(b + TgaField::colorMapLength);
    h.colorMapEntrySize = b[TgaField::colorMapEntrySize];
    h.xOrigin = get16le(b + TgaField::xOrigin);
    h.yOrigin = get16le(b + TgaField::yOrigin);
    h.width = get16le(b + TgaField::width);
    h.height = get16le(b + TgaField::height);
    h.pixelDepth = b[TgaField::pixelDepth];
    h.imageDescriptor = b[TgaField::imageDescriptor];
    return h;
}

// Writes 18 bytes at b, and the caller provides the room.
void serializeTgaHeader(const TgaHeader& h, uint8_t* b) {
    b[TgaField::idLength] = h.idLength;
    b[TgaField::colorMapType] = h.colorMapType;
    b[TgaField::imageType] = h.imageType;
    put16le(b + TgaField::colorMapFirst, h.colorMapFirst);
    put16le(b + TgaField::colorMapLength, h.colorMapLength);
    b[TgaField::colorMapEntrySize] = h.colorMapEntrySize;
    put16le(b + TgaField::xOrigin, h.xOrigin);
    put16le(b + TgaField::yOrigin, h.yOrigin);
    put16le(b + TgaField::width, h.width);
    put16le(b + TgaField::height, h.height);
    b[TgaField::pixelDepth] = h.pixelDepth;
    b[TgaField::imageDescriptor] = h.imageDescriptor;
}
