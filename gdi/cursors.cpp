/*
 * Turns X cursors into Windows cursors and shows them, serving the mi pointer layer through two
 * procedure tables that ntfbInitPointer hands over. Creating a cursor cuts its shape to the system
 * cursor size, builds a colour or monochrome Windows cursor in shared work buffers and keeps the
 * handle in the cursor's private slot for the screen, where showing and freeing find it. The
 * shared state is the buffers, the handle now shown and the count of cursors alive; the buffers
 * are freed when that count drops to zero.
 */
#include "gdi/cursors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "render/pointer/mi_pointer.h"
#include "server/os/log.h"
#include "server/os/memory.h"
#include "server/screen.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/input.h"
#include "win32/user32/painting.h"
#include "win32/user32/windows.h"
#include "windowing/cursor.h"

using namespace win32;

namespace {

// Working space of one realisation, at the system cursor size: rows of `rowBytes`, enough
// for the DIB rows (32-bit aligned) and the CreateCursor planes (16-bit aligned).
struct CursorBuffers {
    // A colour cursor uses the three as foreground, mask and background planes; a monochrome one
    // uses the first as XOR plane, the second as AND plane and leaves the third alone.
    std::uint8_t* first = nullptr;
    std::uint8_t* second = nullptr;
    std::uint8_t* third = nullptr;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
};

CursorBuffers buffers;
// Does not own the handle: that belongs to the cursor's private slot, and ntfbCursorFreed clears
// this before destroying it.
HCURSOR shownCursor = nullptr;
// Windows cursors made and not yet destroyed; the buffers are kept while it is above zero.
int realizedCount = 0;

void FreeBuffers()
{
    xfree(buffers.first);
    xfree(buffers.second);
    xfree(buffers.third);
    buffers = CursorBuffers{};
}

bool EnsureBuffers(int width, int height)
{
    const int rowBytes = (width + 31) / 32 * 4;
    // The three are allocated and freed together, so the first stands for all. Old contents stay,
    // and each cursor builder fills the planes it uses beforehand.
    if (buffers.first != nullptr && buffers.width == width && buffers.height == height)
        return true;
    FreeBuffers();
    const std::int64_t size = static_cast<std::int64_t>(rowBytes) * height;
    buffers.first = static_cast<std::uint8_t*>(xalloc(size));
    buffers.second = static_cast<std::uint8_t*>(xalloc(size));
    buffers.third = static_cast<std::uint8_t*>(xalloc(size));
    if (buffers.first == nullptr || buffers.second == nullptr || buffers.third == nullptr) {
        FreeBuffers();
        return false;
    }
    buffers.width = width;
    buffers.height = height;
    buffers.rowBytes = rowBytes;
    return true;
}

LONG HandleLong(HCURSOR cursor)
{
    return static_cast<LONG>(reinterpret_cast<ULONG_PTR>(cursor));
}

// Windows puts the class cursor back as the mouse moves over the window, so SetCursor alone would
// not last.
void SetMainClassCursor(HCURSOR cursor)
{
    if (DisplayInfo.mainWindow != nullptr)
        SetClassLong(DisplayInfo.mainWindow, GCL_HCURSOR, HandleLong(cursor));
}

// The part of the X shape that fits the system size.
struct CutShape {
    int rows;
    int bytesPerRow;
    int width;
    int sourceRowBytes;
    std::uint8_t lastByteFill;  // the bits beyond the cut width in a row's last byte
};

// A 20-pixel shape on a 32-pixel system gives 3 bytes per row with 4 bits used in the last, so the
// fill is 0x0F. A 48-pixel shape is cut to 32: 4 bytes are taken from each 8-byte source row and
// the fill is 0.
CutShape CutToSize(const CursorBitsRecord* bits, int width, int height)
{
    CutShape cut{};
    cut.width = std::min<int>(bits->width, width);
    cut.rows = std::min<int>(bits->height, height);
    cut.bytesPerRow = (cut.width + 7) / 8;
    cut.sourceRowBytes = (bits->width + 31) / 32 * 4;
    const int used = cut.width % 8;
    // A full last byte has nothing beyond the cut; shifting by 0 would give 0xFF and blank it.
    cut.lastByteFill = used == 0 ? 0 : static_cast<std::uint8_t>(0xFF >> used);
    return cut;
}

// Colour: F = NOT (source AND mask) shows the foreground where 0, B = source OR NOT mask the
// background where 0, M = NOT mask keeps the screen where 1. A source bit outside the mask
// shows nothing, as in X.
HCURSOR MakeColourCursor(const CursorRecord* cursor, const CutShape& cut, int width, int height)
{
    const CursorBitsRecord* bits = cursor->bits;
    const std::int64_t size = static_cast<std::int64_t>(buffers.rowBytes) * height;
    // All ones means transparent: black in both colour images and a mask that keeps the screen.
    // What lies below or right of a smaller shape stays that way.
    std::memset(buffers.first, 0xFF, static_cast<std::size_t>(size));
    std::memset(buffers.second, 0xFF, static_cast<std::size_t>(size));
    std::memset(buffers.third, 0xFF, static_cast<std::size_t>(size));
    for (int row = 0; row < cut.rows; ++row) {
        const std::uint8_t* source = bits->source + static_cast<std::ptrdiff_t>(row) * cut.sourceRowBytes;
        const std::uint8_t* mask = bits->mask + static_cast<std::ptrdiff_t>(row) * cut.sourceRowBytes;
        std::uint8_t* f = buffers.first + static_cast<std::ptrdiff_t>(row) * buffers.rowBytes;
        std::uint8_t* m = buffers.second + static_cast<std::ptrdiff_t>(row) * buffers.rowBytes;
        std::uint8_t* b = buffers.third + static_cast<std::ptrdiff_t>(row) * buffers.rowBytes;
        for (int at = 0; at < cut.bytesPerRow; ++at) {
            // Inside the mask a set source bit gives F 0 and B 1, the foreground; a clear one
            // gives F 1 and B 0, the background. Outside the mask all three are 1.
            f[at] = static_cast<std::uint8_t>(~(source[at] & mask[at]));
            m[at] = static_cast<std::uint8_t>(~mask[at]);
            b[at] = static_cast<std::uint8_t>(source[at] | ~mask[at]);
        }
        // Source bits past the cut width are forced to transparent. An empty shape has no last
        // byte, and the index would be -1.
        if (cut.bytesPerRow > 0) {
            f[cut.bytesPerRow - 1] |= cut.lastByteFill;
            m[cut.bytesPerRow - 1] |= cut.lastByteFill;
            b[cut.bytesPerRow - 1] |= cut.lastByteFill;
        }
    }
    ntfbCursorBitsDump(width, height, buffers.rowBytes, buffers.first, buffers.second, buffers.third);

    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = -height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    info.header.biCompression = BI_RGB;
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
    auto setColours = [&info](RGBQUAD zero, RGBQUAD one) {
        info.colours[0] = zero;
        info.colours[1] = one;
    };
    const RGBQUAD black{0, 0, 0, 0};
    const RGBQUAD white{0xFF, 0xFF, 0xFF, 0};
    // X colour channels have 16 bits; the high byte is kept, so 0xFFFF becomes 0xFF. RGBQUAD takes
    // blue first.
    const RGBQUAD foreground{static_cast<BYTE>(cursor->foreBlue >> 8), static_cast<BYTE>(cursor->foreGreen >> 8),
                             static_cast<BYTE>(cursor->foreRed >> 8), 0};
    const RGBQUAD background{static_cast<BYTE>(cursor->backBlue >> 8), static_cast<BYTE>(cursor->backGreen >> 8),
                             static_cast<BYTE>(cursor->backRed >> 8), 0};

    HDC screenDc = GetDC(nullptr);
    if (screenDc == nullptr)
        return nullptr;
    HCURSOR made = nullptr;
    HBITMAP andMask = CreateBitmap(width, height, 1, 1, nullptr);
    setColours(black, white);
    if (andMask != nullptr)
        SetDIBits(screenDc, andMask, 0, static_cast<UINT>(height), buffers.second, bmi, DIB_RGB_COLORS);
    // Every call reads the colours through the same bmi, so they must be set just before each
    // bitmap is made. Here bit 0 becomes the colour and bit 1 black.
    setColours(foreground, black);
    HBITMAP fore = CreateDIBitmap(screenDc, &info.header, CBM_INIT, buffers.first, bmi, DIB_RGB_COLORS);
    setColours(background, black);
    HBITMAP back = CreateDIBitmap(screenDc, &info.header, CBM_INIT, buffers.third, bmi, DIB_RGB_COLORS);
    HDC foreDc = CreateCompatibleDC(screenDc);
    HDC backDc = CreateCompatibleDC(screenDc);
    if (andMask != nullptr && fore != nullptr && back != nullptr && foreDc != nullptr && backDc != nullptr) {
        HGDIOBJ oldFore = SelectObject(foreDc, fore);
        HGDIOBJ oldBack = SelectObject(backDc, back);
        // ORs the background image into the foreground one. Each is black where the other has its
        // colour, so neither disturbs the other.
        BitBlt(foreDc, 0, 0, width, height, backDc, 0, 0, SRCPAINT);
        // The colour bitmap has to be out of its context before CreateIconIndirect reads it.
        SelectObject(foreDc, oldFore);
        SelectObject(backDc, oldBack);
        ICONINFO iconInfo{};
        iconInfo.fIcon = FALSE;
        // The hotspot must lie inside the cursor: 40 on a 32-pixel width becomes 31, and a
        // negative one 0.
        iconInfo.xHotspot = static_cast<DWORD>(std::min<int>(std::max<int>(bits->xhot, 0), width - 1));
        iconInfo.yHotspot = static_cast<DWORD>(std::min<int>(std::max<int>(bits->yhot, 0), height - 1));
        iconInfo.hbmMask = andMask;
        iconInfo.hbmColor = fore;
        made = CreateIconIndirect(&iconInfo);
    }
    // CreateIconIndirect copies the bitmaps, so everything made here is deleted whether or not a
    // cursor came out.
    if (foreDc != nullptr)
        DeleteDC(foreDc);
    if (backDc != nullptr)
        DeleteDC(backDc);
    if (andMask != nullptr)
        DeleteObject(andMask);
    if (fore != nullptr)
        DeleteObject(fore);
    if (back != nullptr)
        DeleteObject(back);
    ReleaseDC(nullptr, screenDc);
    return made;
}

// Monochrome: XOR = source AND mask (inverted when the foreground is the darker colour), AND =
// NOT mask; both planes start transparent so that rows below a short shape show nothing.
HCURSOR MakeMonochromeCursor(const CursorRecord* cursor, const CutShape& cut, int width, int height)
{
    const CursorBitsRecord* bits = cursor->bits;
    // CreateCursor wants rows padded to 16 bits, not 32: a width of 40 takes 6 bytes here against
    // 8 in the buffers, so the planes fit.
    const int planeRowBytes = (width + 15) / 16 * 2;
    const std::int64_t size = static_cast<std::int64_t>(planeRowBytes) * height;
    std::uint8_t* xorPlane = buffers.first;
    std::uint8_t* andPlane = buffers.second;
    std::memset(xorPlane, 0x00, static_cast<std::size_t>(size));
    std::memset(andPlane, 0xFF, static_cast<std::size_t>(size));
    // In a monochrome cursor AND 0 with XOR 1 is white and with XOR 0 black. A black foreground on
    // white compares 0 < 0xFFFF and inverts, so set source bits come out black.
    const bool invert = (cursor->foreRed | cursor->foreGreen | cursor->foreBlue) <
                        (cursor->backRed | cursor->backGreen | cursor->backBlue);
    for (int row = 0; row < cut.rows; ++row) {
        const std::uint8_t* source = bits->source + static_cast<std::ptrdiff_t>(row) * cut.sourceRowBytes;
        const std::uint8_t* mask = bits->mask + static_cast<std::ptrdiff_t>(row) * cut.sourceRowBytes;
        std::uint8_t* x = xorPlane + static_cast<std::ptrdiff_t>(row) * planeRowBytes;
        std::uint8_t* a = andPlane + static_cast<std::ptrdiff_t>(row) * planeRowBytes;
        for (int at = 0; at < cut.bytesPerRow; ++at) {
            const std::uint8_t shown = invert ? static_cast<std::uint8_t>(~source[at] & mask[at])
                                              : static_cast<std::uint8_t>(source[at] & mask[at]);
            x[at] = shown;
            a[at] = static_cast<std::uint8_t>(~mask[at]);
        }
        // Beyond the cut width XOR must be 0 and AND 1 to leave the screen alone, so the fill is
        // cleared from one and set in the other.
        if (cut.bytesPerRow > 0) {
            x[cut.bytesPerRow - 1] &= static_cast<std::uint8_t>(~cut.lastByteFill);
            a[cut.bytesPerRow - 1] |= cut.lastByteFill;
        }
    }
    ntfbCursorBitsDump(width, height, planeRowBytes, xorPlane, andPlane, nullptr);
    const int hotX = std::min<int>(std::max<int>(bits->xhot, 0), width - 1);
    const int hotY = std::min<int>(std::max<int>(bits->yhot, 0), height - 1);
    return CreateCursor(DisplayInfo.ResourceModule, hotX, hotY, width, height, andPlane, xorPlane);
}

// Win32s and displays of 4 bits or less get the monochrome form.
bool ColourCursorsShown()
{
    return DisplayInfo.WindowsPlatformId != 0 && DisplayInfo.depth > 4;
}

void MoveNothing(ScreenRecord*, int, int)
{
}

bool ntfbPointerLeftScreen(ScreenRecord**, int*, int*)
{
    return false;
}

void ntfbScreenCrossing(ScreenRecord*, bool)
{
}

const SpriteProcedures ntfbSpriteProcedures = {ntfbCursorCreated, ntfbCursorFreed, ntfbShowCursorShape, MoveNothing};
const PointerScreenProcedures ntfbPointerScreenProcedures = {ntfbPointerLeftScreen, ntfbScreenCrossing,
                                                             ntfbWarpPointer, nullptr, nullptr};

}  // namespace

bool ntfbInitPointer(ScreenRecord* screen)
{
    return miInitPointer(screen, &ntfbSpriteProcedures, &ntfbPointerScreenProcedures, true);
}

bool ntfbCursorCreated(ScreenRecord* screen, CursorRecord* cursor)
{
    if (ServerConfig.AllowCursors == 0) {
        SetMainClassCursor(LoadCursor(DisplayInfo.ResourceModule, IDC_ARROW));
        return true;
    }
    const int width = DisplayInfo.maxCursorWidth > 0 ? DisplayInfo.maxCursorWidth : 32;
    const int height = DisplayInfo.maxCursorHeight > 0 ? DisplayInfo.maxCursorHeight : 32;
    HCURSOR made = nullptr;
    if (EnsureBuffers(width, height)) {
        const CursorBitsRecord* bits = cursor->bits;
        const CutShape cut = CutToSize(bits, width, height);
        ntfbCursorBitsDump(cut.width, cut.rows, cut.sourceRowBytes, bits->source, bits->mask, nullptr);
        made = ColourCursorsShown() ? MakeColourCursor(cursor, cut, width, height)
                                    : MakeMonochromeCursor(cursor, cut, width, height);
    }
    // After a failure the buffers stay if other cursors are alive; otherwise they go now, since no
    // later ntfbCursorFreed would bring the count down to zero.
    if (made != nullptr)
        ++realizedCount;
    else if (realizedCount == 0)
        FreeBuffers();
    cursor->devicePrivates[screen->index] = made;
    // With nothing on show, such as after the shown cursor was freed, the new one is shown at
    // once.
    if (shownCursor == nullptr)
        ntfbShowCursorShape(screen, cursor, 0, 0);
    TraceLogF(TraceCursors, "Realized Cursor %x\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(made)));
    return made != nullptr;
}

bool ntfbCursorFreed(ScreenRecord* screen, CursorRecord* cursor)
{
    auto* made = static_cast<HCURSOR>(cursor->devicePrivates[screen->index]);
    if (made == nullptr)
        return true;
    // The class must let go of the handle before it is destroyed, and clearing shownCursor keeps a
    // new cursor that reuses the handle value from passing as already shown.
    if (made == shownCursor) {
        SetMainClassCursor(nullptr);
        shownCursor = nullptr;
    }
    DestroyCursor(made);
    cursor->devicePrivates[screen->index] = nullptr;
    // Every freed Windows cursor counts, shown or not: the buffers go with the last one.
    if (realizedCount > 0 && --realizedCount == 0)
        FreeBuffers();
    return true;
}

bool ntfbShowCursorShape(ScreenRecord* screen, CursorRecord* cursor, int, int)
{
    if (cursor == nullptr || ServerConfig.AllowCursors == 0)
        return true;
    auto* made = static_cast<HCURSOR>(cursor->devicePrivates[screen->index]);
    if (made == nullptr || made == shownCursor)
        return true;
    const HCURSOR old = shownCursor;
    shownCursor = made;
    POINT position{};
    GetCursorPos(&position);
    SetMainClassCursor(made);
    SetCursor(made);
    SetCursorPos(position.x, position.y);
    TraceLogF(TraceCursors, "New Cursor %x, old cursor %x\n", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(made)),
              static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(old)));
    return true;
}

void ntfbWarpPointer(ScreenRecord* screen, int x, int y)
{
    if (DisplayInfo.serverActive != 0) {
        if (ServerConfig.WindowMode != 0) {
            SetCursorPos(x, y);
        } else if (DisplayInfo.mainWindow != nullptr) {
            // Goes from screen to client coordinates: with an offset of 20, x 500 becomes client
            // 480, to which ClientToScreen adds the window's place on the desktop.
            POINT point{x - DisplayInfo.curOffsetX, y - DisplayInfo.curOffsetY};
            ClientToScreen(DisplayInfo.mainWindow, &point);
            SetCursorPos(point.x, point.y);
        }
    }
    // The mi layer is told even when the server is inactive and the Windows pointer stays put.
    miWarpPointer(screen, x, y);
}

void ntfbCursorBitsDump(int width, int height, int bytesPerRow, const std::uint8_t* first, const std::uint8_t* second,
                        const std::uint8_t* background)
{
    constexpr std::size_t Limit = 8191;
    std::string text;
    char line[128];
    std::snprintf(line, sizeof line, "Cursor width = %d Cursor Height = %d\n", width, height);
    text += line;
    // The precision takes width blanks, as far as the literal goes, so that Mask stands over the
    // second column. A negative precision would count as none and print them all, hence the max.
    std::snprintf(line, sizeof line, "Bits%.*sMask\n", std::max(width, 0), "                                ");
    text += line;
    auto rowBits = [&](const std::uint8_t* rows, int row) {
        for (int x = 0; x < width && text.size() < Limit; ++x) {
            const std::uint8_t byte = rows[static_cast<std::ptrdiff_t>(row) * bytesPerRow + x / 8];
            text += (byte & (0x80 >> (x % 8))) != 0 ? '1' : '0';
        }
    };
    for (int row = 0; row < height && text.size() < Limit; ++row) {
        rowBits(first, row);
        text += "    ";
        rowBits(second, row);
        text += '\n';
    }
    if (background != nullptr && text.size() < Limit) {
        text += "Background\n";
        for (int row = 0; row < height && text.size() < Limit; ++row) {
            rowBits(background, row);
            text += '\n';
        }
    }
    // The fixed pieces between the rows are appended without a check of their own, so the text can
    // pass the limit by a few characters.
    if (text.size() > Limit)
        text.resize(Limit);
    TraceLogF(TraceCursors, "%s", text.c_str());
}

int RealizedCursorCount()
{
    return realizedCount;
}
