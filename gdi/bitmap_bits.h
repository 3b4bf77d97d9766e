#pragma once

// Pixels between client image rows and pixmaps, through device-independent bitmaps.

#include <cstdint>

struct PixmapRecord;

// Pixels between X image rows (ZPixmap of the pixmap's depth, 32-bit padded, most significant
// byte first) and the pixmap: direction 0 writes the buffer into the pixmap, 1 reads it back.
// The buffer is the caller's and is left as it was after a write.
constexpr int BitmapBitsWrite = 0;
constexpr int BitmapBitsRead = 1;
void BitmapBits(PixmapRecord* pixmap, int width, int firstRow, int rows, std::uint8_t* buffer, int direction);
void ntfbPutImageBits(PixmapRecord* pixmap, int width, int firstRow, int rows, std::uint8_t* buffer);
void ntfbGetImageBits(PixmapRecord* pixmap, int width, int firstRow, int rows, std::uint8_t* buffer);
void ntfbRegionBits(PixmapRecord* pixmap, std::uint8_t* buffer);

// Row conversions of BitmapBits, each its own inverse or paired.
void BitmapByteSwap(std::uint8_t* buffer, int width, int height, int depth);
void ntfbFlipRows(std::uint8_t* buffer, int width, int rows, int depth);
void ntfbPack32To24(std::uint8_t* buffer, int width, int rows);
void ntfbUnpack24To32(std::uint8_t* buffer, int width, int rows);
void ntfbBitmapBitsDump(const char* title, const std::uint8_t* buffer, int width, int rows);
