/*
 * Ends the server at start-up when a screen's function tables have a required slot still null. One
 * walk over the tables, ForEachTable, serves two visitors: one clears a slot named in the
 * environment, the other looks for the first empty required slot. CheckSlotContracts does the
 * clearing on every screen before it searches the first, so a slot emptied on request is found
 * just as one never filled would be.
 */
#include "server/slot_checks.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "render/pointer/mi_pointer.h"
#include "server/os/fatal_error.h"
#include "server/screen.h"
#include "windowing/gc.h"

namespace {

// Visitors get a table only as an untyped pointer with its kind, and reach slots by the contracts'
// byte offsets.
struct TableKind {
    const char* key;  // as XSERVER_EMPTY_SLOT names it
    const char* name;  // as the fatal message names it
    const SlotContract* contracts;
    std::size_t count;
};

constexpr TableKind ScreenKind{"screen", "screen procedures", ScreenSlotContracts, std::size(ScreenSlotContracts)};
constexpr TableKind GCFunctionsKind{"gc-functions", "GC functions", GCFunctionContracts,
                                    std::size(GCFunctionContracts)};
constexpr TableKind GCOperationsKind{"gc-operations", "GC operations", GCOperationContracts,
                                     std::size(GCOperationContracts)};
constexpr TableKind SpriteKind{"sprite", "sprite procedures", SpriteProcedureContracts,
                               std::size(SpriteProcedureContracts)};
constexpr TableKind PointerScreenKind{"pointer-screen", "pointer screen procedures", PointerScreenProcedureContracts,
                                      std::size(PointerScreenProcedureContracts)};

// The tables of a screen, each with the kind that describes it; a table the screen has not
// got (no scratch GC of a slot, no pointer layer) is null.
template <typename Visit>
bool ForEachTable(ScreenRecord* screen, Visit visit)
{
    if (!visit(ScreenKind, static_cast<void*>(screen)))
        return false;
    // Null GCs and null table pointers are passed over, not reported. A table shared by two GCs is
    // visited twice, which changes neither visitor's result.
    for (GCRecord* gc : screen->scratchGCs) {
        if (gc == nullptr)
            continue;
        if (gc->functions != nullptr && !visit(GCFunctionsKind, static_cast<void*>(gc->functions)))
            return false;
        if (gc->ops != nullptr && !visit(GCOperationsKind, static_cast<void*>(gc->ops)))
            return false;
    }
    // Both tables are embedded in the pointer private, so only the private itself can be null.
    if (PointerScreenPrivate* pointer = PointerPrivateOf(screen)) {
        if (!visit(SpriteKind, static_cast<void*>(&pointer->sprite)))
            return false;
        if (!visit(PointerScreenKind, static_cast<void*>(&pointer->screenProcedures)))
            return false;
    }
    return true;
}

void EmptySlotsForTest(const char* request)
{
    // The first colon splits the request: "sprite:X" gives the key "sprite" and the slot name "X".
    // Text without a colon empties nothing.
    const char* colon = std::strchr(request, ':');
    if (colon == nullptr)
        return;
    const std::string key(request, colon);
    for (int i = 0; i < screenTable.screenCount; ++i)
        (void)ForEachTable(screenTable.screens[i], [&](const TableKind& kind, void* table) {
            // An unknown key or slot name changes nothing. The slot's need is not looked at, so an
            // optional slot can be emptied too, and the later check accepts that.
            if (key == kind.key)
                if (const SlotContract* contract = FindSlotContract(kind.contracts, kind.count, colon + 1))
                    std::memset(static_cast<unsigned char*>(table) + contract->offset, 0, sizeof(void*));
            // Going on after a match empties the slot in the tables of every scratch GC, not just
            // the first.
            return true;
        });
}

}  // namespace

EmptySlot FindEmptyRequiredSlot(const ScreenRecord* screen)
{
    // Both fields stay null when the walk runs to its end. The cast below drops const only to fit
    // the walk; this visitor just reads.
    EmptySlot found{nullptr, nullptr};
    (void)ForEachTable(const_cast<ScreenRecord*>(screen), [&](const TableKind& kind, void* table) {
        found.slot = EmptyRequiredSlot(table, kind.contracts, kind.count);
        if (found.slot == nullptr)
            return true;
        found.table = kind.name;
        return false;
    });
    return found;
}

void CheckSlotContracts()
{
    // An empty variable counts as unset.
    if (const char* request = std::getenv("XSERVER_EMPTY_SLOT"); request != nullptr && request[0] != '\0')
        EmptySlotsForTest(request);
    for (int i = 0; i < screenTable.screenCount; ++i) {
        const EmptySlot empty = FindEmptyRequiredSlot(screenTable.screens[i]);
        if (empty.slot != nullptr)
            FatalErrorText("Screen %d: the required slot %s of the %s is empty", i, empty.slot, empty.table);
    }
}
