#include "win32/base/handle_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

using win32::HandleSpace;
using win32::HandleTable;
using win32::HandleValue;
using win32::HBRUSH;
using win32::HWND;

struct Record {
    int id;
};

constexpr std::uint8_t PenTag = 1;
constexpr std::uint8_t BrushTag = 2;

TEST(HandleTable, HandlesAreSmallNonZeroAndDistinct)
{
    HandleTable<Record, HWND> table(HandleSpace::Window);
    std::vector<Record> records(1000);
    std::set<std::uint32_t> values;
    for (Record& record : records) {
        HWND handle = table.Allocate(&record);
        ASSERT_NE(handle, nullptr);
        const std::uint32_t value = HandleValue(handle);
        EXPECT_LT(value, 0x80000000u);
        // The handle survives a trip through a LONG and back.
        const win32::LONG asLong = static_cast<win32::LONG>(value);
        EXPECT_EQ(table.LookupValue(static_cast<std::uintptr_t>(asLong)), &record);
        values.insert(value);
    }
    EXPECT_EQ(values.size(), records.size());
    EXPECT_EQ(table.Count(), records.size());
}

TEST(HandleTable, StaleHandlesAreRefusedEvenWhenTheSlotIsReused)
{
    // No reuse delay, so the very next allocation takes the freed slot.
    HandleTable<Record, HWND> table(HandleSpace::Window, 4, 0);
    Record first{1}, second{2};
    HWND stale = table.Allocate(&first);
    EXPECT_EQ(table.Free(stale), &first);
    HWND fresh = table.Allocate(&second);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(HandleValue(fresh) & win32::HandleIndexMask, HandleValue(stale) & win32::HandleIndexMask);
    EXPECT_EQ(table.Lookup(stale), nullptr);
    EXPECT_EQ(table.Free(stale), nullptr);  // a second free is refused, the new holder survives
    EXPECT_EQ(table.Lookup(fresh), &second);
    EXPECT_FALSE(table.Replace(stale, &first));
}

TEST(HandleTable, ForeignAndForgedHandlesAreRefused)
{
    HandleTable<Record, HWND> windows(HandleSpace::Window);
    HandleTable<Record, HBRUSH> objects(HandleSpace::GdiObject);
    Record window{1}, brush{2};
    HWND hwnd = windows.Allocate(&window);
    HBRUSH hbrush = objects.Allocate(&brush, BrushTag);

    // The same integer in the other table's type names nothing there.
    EXPECT_EQ(objects.LookupValue(HandleValue(hwnd)), nullptr);
    EXPECT_EQ(windows.LookupValue(HandleValue(hbrush)), nullptr);
    // A live object of the wrong type tag.
    EXPECT_EQ(objects.Lookup(hbrush, PenTag), nullptr);
    EXPECT_EQ(objects.Free(hbrush, PenTag), nullptr);
    EXPECT_EQ(objects.Lookup(hbrush, BrushTag), &brush);
    EXPECT_EQ(objects.TagOf(hbrush), BrushTag);

    const std::uintptr_t forged[] = {0,
                                     1,
                                     0xFFFF,
                                     0x7FFFFFFF,
                                     0x80000000u | HandleValue(hwnd),
                                     HandleValue(hwnd) + 1,
                                     HandleValue(hwnd) ^ (1u << 16),
                                     static_cast<std::uintptr_t>(-1)};
    for (std::uintptr_t value : forged) {
        SCOPED_TRACE(value);
        EXPECT_EQ(windows.LookupValue(value), nullptr);
        EXPECT_EQ(windows.Lookup(win32::HandleFromValue<HWND>(value)), nullptr);
        EXPECT_EQ(windows.Free(win32::HandleFromValue<HWND>(value)), nullptr);
    }
    EXPECT_EQ(windows.Count(), 1u);
    EXPECT_EQ(windows.Allocate(nullptr), nullptr);
}

TEST(HandleTable, GenerationWrapsWithinItsBitsAndKeepsRefusingTheLastHolder)
{
    HandleTable<Record, HWND> table(HandleSpace::Window, 1, 0);
    Record record{7};
    HWND previous = nullptr;
    const int cycles = static_cast<int>(win32::HandleGenerationMask) + 3;  // past one full wrap
    std::set<std::uint32_t> seen;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        HWND handle = table.Allocate(&record);
        ASSERT_NE(handle, nullptr);
        EXPECT_LT(HandleValue(handle), 0x80000000u);
        if (previous != nullptr) {
            EXPECT_EQ(table.Lookup(previous), nullptr);
        }
        EXPECT_EQ(table.Lookup(handle), &record);
        seen.insert(HandleValue(handle));
        ASSERT_EQ(table.Free(handle), &record);
        previous = handle;
    }
    // Every generation was used once before the values came round again.
    EXPECT_EQ(seen.size(), win32::HandleGenerationMask + 1);
}

TEST(HandleTable, FreedSlotsWaitBeforeReuseAndAFullTableRefuses)
{
    HandleTable<Record, HWND> table(HandleSpace::Window, 3, 1);
    Record records[4];
    HWND a = table.Allocate(&records[0]);
    HWND b = table.Allocate(&records[1]);
    ASSERT_NE(table.Free(a), nullptr);
    // One freed slot is not more than the delay of one: a new slot is taken.
    HWND c = table.Allocate(&records[2]);
    EXPECT_NE(HandleValue(c) & win32::HandleIndexMask, HandleValue(a) & win32::HandleIndexMask);
    // Now the table is full; the freed slot is reused rather than refusing.
    HWND d = table.Allocate(&records[3]);
    EXPECT_EQ(HandleValue(d) & win32::HandleIndexMask, HandleValue(a) & win32::HandleIndexMask);
    EXPECT_EQ(table.Allocate(&records[0]), nullptr);
    int visited = 0;
    table.ForEach([&](HWND, Record*) { ++visited; });
    EXPECT_EQ(visited, 3);
    EXPECT_NE(b, nullptr);
}

}  // namespace
