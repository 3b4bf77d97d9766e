/*
 * Registers screens and keeps the sizes of the private areas that layers attach to screens,
 * windows and GCs. RegisterScreen puts a zeroed record into screenTable and then runs the caller's
 * init procedure on it. Screen privates are pointer arrays, lengthened on the registered screens
 * when a new index is taken. Window and GC indices are bare counters; their space arises per
 * screen, when a layer calls the matching Reserve function and so enlarges that screen's record
 * size.
 */
#include "server/screen.h"

#include "server/drawable.h"
#include "server/os/memory.h"
#include "windowing/gc.h"
#include "windowing/window.h"

ScreenTable screenTable = {};
int screenPrivateCount = 0;
int windowPrivateCount = 0;
int gcPrivateCount = 0;

std::int32_t bareWindowRecordSize = static_cast<std::int32_t>(sizeof(WindowNode));
std::int32_t bareGCRecordSize = static_cast<std::int32_t>(sizeof(GCRecord));

namespace {

constexpr std::int32_t PrivatePointerSize = static_cast<std::int32_t>(sizeof(void*));

// Grows a private size table to `index` + 1 entries, each new one reserving a pointer, then
// raises the entry to `size`.
bool ReservePrivate(std::uint32_t** sizes, std::int32_t* count, std::int32_t* recordSize, int index,
                    std::uint32_t size)
{
    if (index < 0)
        return false;
    // Reserving index 2 on an empty table adds three entries and, with 8-byte pointers, 24 bytes
    // to the record size: the skipped indices 0 and 1 get their pointer too.
    if (index >= *count) {
        const std::int64_t entries = std::int64_t{index} + 1;
        auto* grown = static_cast<std::uint32_t*>(xreallocate(*sizes, entries * std::int64_t{sizeof(std::uint32_t)}));
        if (grown == nullptr)
            return false;
        for (std::int32_t i = *count; i < entries; ++i) {
            grown[i] = 0;
            *recordSize += PrivatePointerSize;
        }
        *sizes = grown;
        *count = static_cast<std::int32_t>(entries);
    }
    // Sizes only grow: asking for 16 and later 40 bytes adds 16 and then 24, and a smaller request
    // after that changes nothing.
    if (size > (*sizes)[index]) {
        *recordSize += static_cast<std::int32_t>(size - (*sizes)[index]);
        (*sizes)[index] = size;
    }
    return true;
}

}  // namespace

int RegisterScreen(ScreenInitProc init, int argc, char** argv)
{
    const int index = screenTable.screenCount;
    if (index >= MaxScreens)
        return -1;
    auto* screen = static_cast<ScreenRecord*>(xallocZeroed(sizeof(ScreenRecord)));
    if (screen == nullptr)
        return -1;
    if (screenPrivateCount > 0) {
        screen->privates = static_cast<void**>(xallocZeroed(std::int64_t{screenPrivateCount} * PrivatePointerSize));
        if (screen->privates == nullptr) {
            xfree(screen);
            return -1;
        }
    }
    screen->index = index;
    screen->windowRecordSize = bareWindowRecordSize;
    screen->gcRecordSize = bareGCRecordSize;
    screen->scratchGCInUse = ~std::uint32_t{0};
    screen->ClipChanged = nullptr;
    screen->MakeScreenResources = nullptr;
    if (rootWindows != nullptr)
        rootWindows[index] = nullptr;
    // The screen is listed and counted before init runs, so a NewScreenPrivateIndex call made
    // inside init lengthens this screen's array as well.
    screenTable.screens[index] = screen;
    screenTable.screenCount = index + 1;
    if (!init(index, screen, argc, argv)) {
        FreeScreenRecord(screen);
        screenTable.screens[index] = nullptr;
        screenTable.screenCount = index;
        return -1;
    }
    return index;
}

void FreeScreenRecord(ScreenRecord* screen)
{
    if (screen == nullptr)
        return;
    xfree(screen->windowPrivateSizes);
    xfree(screen->gcPrivateSizes);
    xfree(screen->privates);
    xfree(screen);
}

int NewScreenPrivateIndex()
{
    const int index = screenPrivateCount++;
    // Screens handled before a failure keep their longer array; the next call asks for the same
    // length again, so nothing has to be shrunk.
    for (int i = 0; i < screenTable.screenCount; ++i) {
        ScreenRecord* screen = screenTable.screens[i];
        auto* grown =
            static_cast<void**>(xreallocate(screen->privates, std::int64_t{screenPrivateCount} * PrivatePointerSize));
        if (grown == nullptr) {
            --screenPrivateCount;
            return -1;
        }
        grown[index] = nullptr;
        screen->privates = grown;
    }
    return index;
}

int NewWindowPrivateIndex()
{
    return windowPrivateCount++;
}

int NewGCPrivateIndex()
{
    return gcPrivateCount++;
}

bool ReserveWindowPrivate(ScreenRecord* screen, int index, std::uint32_t size)
{
    return ReservePrivate(&screen->windowPrivateSizes, &screen->windowPrivateCount, &screen->windowRecordSize, index,
                          size);
}

bool ReserveGCPrivate(ScreenRecord* screen, int index, std::uint32_t size)
{
    return ReservePrivate(&screen->gcPrivateSizes, &screen->gcPrivateCount, &screen->gcRecordSize, index, size);
}
