#pragma once

// The cursor record and its shape, as the sprite reads them: a cursor is a shape (source and
// mask bitmaps with a size and a hot spot) with two colours, shared by reference counts.

#include <cstdint>

constexpr int CursorScreenSlots = 3;

struct CursorBitsRecord {
    std::uint8_t* source;
    std::uint8_t* mask;
    std::uint16_t width;
    std::uint16_t height;
    std::int16_t xhot;
    std::int16_t yhot;
    // -1 while the shape belongs to one cursor and shares its block, else the cursors using it.
    std::int32_t referenceCount;
    void* devicePrivates[CursorScreenSlots];
};

struct CursorRecord {
    CursorBitsRecord* bits;
    std::uint16_t foreRed;
    std::uint16_t foreGreen;
    std::uint16_t foreBlue;
    std::uint16_t backRed;
    std::uint16_t backGreen;
    std::uint16_t backBlue;
    std::int32_t referenceCount;
    void* devicePrivates[CursorScreenSlots];
};
