#pragma once

// Fonts and text, with Win32's names, structures and constant values (ANSI entry points;
// bytes are ISO 8859-1 code points). Included by gdi32.h.

#include "win32/gdi32/gdi32.h"

namespace win32 {

constexpr int LF_FULLFACESIZE = 64;

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
using TEXTMETRIC = TEXTMETRICA;

// The TEXTMETRIC fields, then four more (the same layout as the platform's).
struct NEWTEXTMETRICA : TEXTMETRICA {
    DWORD ntmFlags;
    UINT ntmSizeEM;
    UINT ntmCellHeight;
    UINT ntmAvgWidth;
};
using NEWTEXTMETRIC = NEWTEXTMETRICA;

struct ENUMLOGFONTA {
    LOGFONTA elfLogFont;
    BYTE elfFullName[LF_FULLFACESIZE];
    BYTE elfStyle[LF_FACESIZE];
};
using ENUMLOGFONT = ENUMLOGFONTA;

struct ABC {
    int abcA;
    UINT abcB;
    int abcC;
};

// The callback gets an ENUMLOGFONT and a NEWTEXTMETRIC behind the two pointers.
using FONTENUMPROCA = int (*)(const LOGFONTA* lpelf, const TEXTMETRICA* lpntm, DWORD FontType, LPARAM lParam);
using FONTENUMPROC = FONTENUMPROCA;

constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_THIN = 100;
constexpr LONG FW_LIGHT = 300;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_MEDIUM = 500;
constexpr LONG FW_SEMIBOLD = 600;
constexpr LONG FW_BOLD = 700;
constexpr LONG FW_HEAVY = 900;

constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr BYTE OEM_CHARSET = 255;

constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE OUT_STRING_PRECIS = 1;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_STROKE_PRECIS = 2;
constexpr BYTE DEFAULT_QUALITY = 0;

constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;

// tmPitchAndFamily bits; TMPF_FIXED_PITCH set means a variable pitch.
constexpr BYTE TMPF_FIXED_PITCH = 0x01;
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;

constexpr DWORD RASTER_FONTTYPE = 0x0001;
constexpr DWORD DEVICE_FONTTYPE = 0x0002;
constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;

constexpr DWORD NTM_ITALIC = 0x00000001;
constexpr DWORD NTM_BOLD = 0x00000020;
constexpr DWORD NTM_REGULAR = 0x00000040;

constexpr UINT ETO_OPAQUE = 0x0002;

// Font files: the faces a file adds (0 when it is no font file or fails a check); each call
// is one more registration of the path, RemoveFontResource takes one away (FALSE when there
// is none). A face stays usable while a font made from it exists.
int AddFontResource(LPCSTR lpszFilename);
BOOL RemoveFontResource(LPCSTR lpFileName);

// Always succeeds (but for a null argument or a full handle table): the mapping to an
// installed face is deterministic.
HFONT CreateFontIndirect(const LOGFONTA* lplf);
HFONT CreateFont(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                 DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                 DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);

BOOL GetTextMetrics(HDC hdc, TEXTMETRICA* lptm);
BOOL GetCharWidth32(HDC hdc, UINT iFirst, UINT iLast, INT* lpBuffer);
// TrueType faces only (FALSE for a raster face); A + B + C is the GetCharWidth32 advance.
BOOL GetCharABCWidths(HDC hdc, UINT wFirst, UINT wLast, ABC* lpABC);
BOOL GetTextExtentPoint32(HDC hdc, LPCSTR lpString, int c, SIZE* psizl);

// Without a face, one callback per family; with one, one per raster size or TrueType style.
// The answer is the callback's last (0 stops), 1 when there was nothing to enumerate.
int EnumFontFamilies(HDC hdc, LPCSTR lpLogfont, FONTENUMPROCA lpProc, LPARAM lParam);

// The ROP2 mix applies to the glyph pixels (real GDI ignores it for text); the ETO_OPAQUE
// rectangle and an OPAQUE background are copies.
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCSTR lpString, UINT c, const INT* lpDx);

}  // namespace win32
