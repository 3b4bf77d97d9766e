#pragma once

// The walk of every table a device fills, for the program's device layer and the test device
// alike: every required slot filled, and each required slot emptied in turn named by the
// check with its table.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "render/pointer/mi_pointer.h"
#include "server/screen.h"
#include "server/slot_checks.h"
#include "windowing/gc.h"

namespace slotcheck {

struct WalkedTable {
    const char* name;
    void* table;
    const SlotContract* contracts;
    std::size_t count;
};

// The screen's tables as the start-up check sees them; the test fails when the screen lacks
// its scratch GCs or the pointer layer, which would leave their tables unchecked.
inline std::vector<WalkedTable> TablesOf(ScreenRecord* screen)
{
    std::vector<WalkedTable> tables{
        {"screen procedures", screen, ScreenSlotContracts, std::size(ScreenSlotContracts)}};
    GCRecord* gc = screen->scratchGCs[0];
    EXPECT_NE(gc, nullptr);
    if (gc != nullptr) {
        tables.push_back({"GC functions", gc->functions, GCFunctionContracts, std::size(GCFunctionContracts)});
        tables.push_back({"GC operations", gc->ops, GCOperationContracts, std::size(GCOperationContracts)});
    }
    PointerScreenPrivate* pointer = PointerPrivateOf(screen);
    EXPECT_NE(pointer, nullptr);
    if (pointer != nullptr) {
        tables.push_back(
            {"sprite procedures", &pointer->sprite, SpriteProcedureContracts, std::size(SpriteProcedureContracts)});
        tables.push_back({"pointer screen procedures", &pointer->screenProcedures, PointerScreenProcedureContracts,
                          std::size(PointerScreenProcedureContracts)});
    }
    return tables;
}

inline void ExpectEveryRequiredSlotFilled(ScreenRecord* screen)
{
    const EmptySlot empty = FindEmptyRequiredSlot(screen);
    EXPECT_EQ(empty.slot, nullptr) << empty.table << ": " << empty.slot;
}

// Each required slot of each table, emptied alone, is the one the check names; an optional
// one emptied is not refused. Every slot is put back as it was.
inline void ExpectEachEmptiedSlotNamed(ScreenRecord* screen)
{
    for (const WalkedTable& table : TablesOf(screen)) {
        ASSERT_NE(table.table, nullptr) << table.name;
        for (std::size_t i = 0; i < table.count; ++i) {
            const SlotContract& contract = table.contracts[i];
            if (contract.need == SlotNeed::Data)
                continue;
            SCOPED_TRACE(std::string(table.name) + ": " + contract.name);
            unsigned char* slot = static_cast<unsigned char*>(table.table) + contract.offset;
            unsigned char saved[sizeof(void*)];
            std::memcpy(saved, slot, sizeof saved);
            std::memset(slot, 0, sizeof saved);
            const EmptySlot empty = FindEmptyRequiredSlot(screen);
            std::memcpy(slot, saved, sizeof saved);
            if (contract.need == SlotNeed::Required) {
                ASSERT_NE(empty.slot, nullptr);
                EXPECT_STREQ(empty.slot, contract.name);
                EXPECT_STREQ(empty.table, table.name);
            } else {
                EXPECT_EQ(empty.slot, nullptr);
            }
        }
    }
}

}  // namespace slotcheck
