/*
 * Lower-cases Latin-1 bytes in one forward pass.
 */
#include "server/os/latin1.h"

void CopyLatin1Lowered(char* destination, const char* source, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        // Plain char may be signed, which would make 0xC0 negative.
        const auto c = static_cast<unsigned char>(source[i]);
        const bool upper = (c >= 0x41 && c <= 0x5A) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE);
        destination[i] = static_cast<char>(upper ? c + 0x20 : c);
    }
    // The destination therefore needs count + 1 bytes.
    destination[count] = '\0';
}
