#pragma once

// Ordered dithering's threshold matrices by threshold order.

#include <cstdint>

struct XieDitherMatrix {
    std::uint32_t rows;
    std::uint32_t columns;
    std::uint32_t levels;  // n: the entries are 0 .. n - 1
    const std::uint8_t* entries;  // rows x columns, row by row
};

// Orders 1 to 7 have their own matrices; 8 and every other order the 16 x 16 one.
const XieDitherMatrix& XieDitherMatrixOfOrder(std::uint8_t order);
