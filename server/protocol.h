#pragma once

// Core protocol numbers the request handlers answer with.

// X error codes (0 is success).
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

// The first byte of a reply.
constexpr int ReplyType = 1;
