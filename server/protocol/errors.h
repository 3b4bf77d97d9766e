#pragma once

// The core protocol's error codes: what a request handler answers, 0 for success. Extensions
// are given theirs from FirstExtensionErrorCode up.

constexpr int Success = 0;
constexpr int BadRequest = 1;
constexpr int BadValue = 2;
constexpr int BadWindow = 3;
constexpr int BadPixmap = 4;
constexpr int BadAtom = 5;
constexpr int BadCursor = 6;
constexpr int BadFont = 7;
constexpr int BadMatch = 8;
constexpr int BadDrawable = 9;
constexpr int BadAccess = 10;
constexpr int BadAlloc = 11;
constexpr int BadColor = 12;
constexpr int BadGC = 13;
constexpr int BadIDChoice = 14;
constexpr int BadName = 15;
constexpr int BadLength = 16;
constexpr int BadImplementation = 17;

// Not spelled FirstExtensionError: the font library's headers define that as a macro.
constexpr int FirstExtensionErrorCode = 128;
