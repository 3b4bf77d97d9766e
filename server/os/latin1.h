#pragma once

#include <cstddef>

// Copies `count` bytes lower-cased by ISO Latin-1 rules (A-Z, 0xC0-0xD6 and 0xD8-0xDE gain
// 0x20; 0xD7, the multiplication sign, stays) and writes a zero byte after them. The two
// buffers may be the same.
void CopyLatin1Lowered(char* destination, const char* source, std::size_t count);
