/*
 * Supplies the vocabulary of the layer's signatures: fixed-width integers, a pointer type for each
 * handle kind, small geometry records, and helpers that pack words and colour bytes into integers
 * and take them apart. The helpers are constexpr and keep no state. Packing and unpacking mirror
 * each other, so a change to one bit position needs the same change on the other side.
 */
#pragma once

// Win32's basic types with their LLP64 widths: LONG, INT, BOOL and DWORD are 32 bits on every
// platform, the message parameters are pointer-sized. Inside namespace win32, since the server
// has functions of its own with Win32 names.

#include <cstdint>

namespace win32 {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using CHAR = char;
using UCHAR = unsigned char;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = ULONG_PTR;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using COLORREF = DWORD;
using HRESULT = LONG;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;

constexpr BOOL FALSE = 0;
// A BOOL is a 32-bit integer, so any nonzero value counts as true; test against FALSE rather than
// for equality with TRUE.
constexpr BOOL TRUE = 1;

// Handles are distinct pointer types so that one kind cannot be passed for another; their
// values are small integers handed out by the layer's handle tables.
#define OVX_DECLARE_HANDLE(name) \
    struct name##__ {            \
        int unused;              \
    };                           \
    using name = name##__*

using HANDLE = void*;
using HGDIOBJ = void*;
OVX_DECLARE_HANDLE(HWND);
OVX_DECLARE_HANDLE(HINSTANCE);
OVX_DECLARE_HANDLE(HMENU);
OVX_DECLARE_HANDLE(HICON);
OVX_DECLARE_HANDLE(HACCEL);
OVX_DECLARE_HANDLE(HDC);
OVX_DECLARE_HANDLE(HBITMAP);
OVX_DECLARE_HANDLE(HBRUSH);
OVX_DECLARE_HANDLE(HPEN);
OVX_DECLARE_HANDLE(HFONT);
OVX_DECLARE_HANDLE(HPALETTE);
OVX_DECLARE_HANDLE(HRGN);
OVX_DECLARE_HANDLE(HKEY);
OVX_DECLARE_HANDLE(HRSRC);
OVX_DECLARE_HANDLE(HGLOBAL_);
#undef OVX_DECLARE_HANDLE
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;

struct POINT {
    LONG x;
    LONG y;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

using LPPOINT = POINT*;
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// The result is unsigned: a packed coordinate of -1 comes back as 65535 until it is cast to SHORT.
constexpr WORD LOWORD(DWORD_PTR value)
{
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(DWORD_PTR value)
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
constexpr BYTE LOBYTE(DWORD_PTR value)
{
    return static_cast<BYTE>(value & 0xFF);
}
constexpr BYTE HIBYTE(DWORD_PTR value)
{
    return static_cast<BYTE>((value >> 8) & 0xFF);
}
// The high word is widened to DWORD before the shift, which keeps the shift out of the sign bit of
// an int. Low 0x5678 and high 0x1234 give 0x12345678.
constexpr LONG MAKELONG(WORD low, WORD high)
{
    return static_cast<LONG>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high)
{
    // Going through DWORD prevents sign extension on 64-bit platforms: a high word of 0x8000 gives
    // 0x80000000, not 0xFFFFFFFF80000000.
    return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high)
{
    return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b)
{
    // Red takes the lowest byte: RGB(1, 2, 3) is 0x030201.
    return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}
constexpr BYTE GetRValue(COLORREF c)
{
    return static_cast<BYTE>(c & 0xFF);
}
constexpr BYTE GetGValue(COLORREF c)
{
    return static_cast<BYTE>((c >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF c)
{
    return static_cast<BYTE>((c >> 16) & 0xFF);
}

static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4 && sizeof(BOOL) == 4);
// Message parameters carry pointers, so a narrower type would cut them.
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));

}  // namespace win32
