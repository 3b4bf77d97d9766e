// The device's sprite and pointer-screen procedures: each call is logged ("SpriteShowCursor
// <cursor> x,y", "WarpPointer x,y"...), device cursors are kept as a set, and the warp ends in
// the pointer layer as the Windows device's does.

#include <cstdio>
#include <set>
#include <string>

#include "render/pointer/mi_pointer.h"
#include "tests/testdev/test_device.h"
#include "tests/testdev/test_device_internal.h"

namespace testdev {

namespace {

std::string Position(int x, int y)
{
    return std::to_string(x) + "," + std::to_string(y);
}

// Fails when told to for every screen ("SpriteCursorCreated") or for one
// ("SpriteCursorCreated 1").
bool CursorCreated(ScreenRecord* screen, CursorRecord* cursor)
{
    Record("SpriteCursorCreated " + CursorText(cursor));
    const std::set<std::string>& failing = Device().failing;
    if (failing.count("SpriteCursorCreated") != 0 ||
        failing.count("SpriteCursorCreated " + std::to_string(screen->index)) != 0)
        return false;
    Device().deviceCursors.insert({screen->index, cursor});
    return true;
}

bool CursorFreed(ScreenRecord* screen, CursorRecord* cursor)
{
    Record("SpriteCursorFreed " + CursorText(cursor));
    Device().deviceCursors.erase({screen->index, cursor});
    if (Device().shownDeviceCursor == cursor)
        Device().shownDeviceCursor = nullptr;
    return true;
}

bool ShowCursor(ScreenRecord*, CursorRecord* cursor, int x, int y)
{
    Record("SpriteShowCursor " + CursorText(cursor) + " " + Position(x, y));
    Device().shownDeviceCursor = cursor;
    return true;
}

void MoveCursor(ScreenRecord*, int x, int y)
{
    Record("SpriteMoveCursor " + Position(x, y));
}

bool PointerLeftScreen(ScreenRecord**, int*, int*)
{
    Record("PointerLeftScreen");
    return false;
}

void ScreenCrossing(ScreenRecord*, bool entering)
{
    Record(entering ? "ScreenCrossing enter" : "ScreenCrossing leave");
}

void WarpPointer(ScreenRecord* screen, int x, int y)
{
    Record("WarpPointer " + Position(x, y));
    miWarpPointer(screen, x, y);
}

const SpriteProcedures spriteProcedures = {CursorCreated, CursorFreed, ShowCursor, MoveCursor};
const PointerScreenProcedures pointerScreenProcedures = {PointerLeftScreen, ScreenCrossing, WarpPointer, nullptr,
                                                         nullptr};

}  // namespace

std::string CursorText(const CursorRecord* cursor)
{
    if (cursor == nullptr)
        return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(cursor));
    return text;
}

bool InitTestPointer(ScreenRecord* screen)
{
    return miInitPointer(screen, &spriteProcedures, &pointerScreenProcedures, Device().options.pointerWaitsForUpdate);
}

}  // namespace testdev
