#pragma once

// Records of an X authority file, read with libXau.

#include <cstdint>
#include <cstdio>

struct AuthorityRecord {
    std::uint16_t family;
    const char* address;
    int addressLength;
    const char* number;  // the display number's text
    int numberLength;
    const char* name;
    int nameLength;
    const char* data;
    int dataLength;
};

// Authority file families.
constexpr std::uint16_t AuthorityFamilyInternet = 0;
constexpr std::uint16_t AuthorityFamilyLocal = 256;
constexpr std::uint16_t AuthorityFamilyWild = 65535;

// Hands each record of the file to `visit`, until the reader finds no further whole record.
// The record's texts stay valid only during the call.
void ForEachAuthorityRecord(std::FILE* file, void (*visit)(const AuthorityRecord& record, void* closure),
                            void* closure);
