// A ColorList keeps the cells that a photoflo allocated in a colormap; they go back only to the
// colormap they came from, never to another one that took over the id.

#include <gtest/gtest.h>

#include "server/protocol/errors.h"
#include "server/protocol/values.h"
#include "server/screen.h"
#include "tests/xie/engine/xie_fixture.h"
#include "windowing/colormap.h"
#include "xie/engine/counted_memory.h"
#include "xie/engine/resources.h"

namespace xietest {
namespace {

// Cells can be allocated only in a colormap whose entries are writable, so these tests need a
// palette screen.
testdev::Options Palette()
{
    testdev::Options options;
    options.profile = testdev::Profile::Depth8Palette;
    return options;
}

class XieColorLists : public XieInProcess {
protected:
    XieColorLists() : XieInProcess(Palette()) {}

    ColormapRecord* NewColormap(std::uint32_t id)
    {
        ScreenRecord* screen = generation.Screen();
        VisualRecord* visual = nullptr;
        for (int i = 0; i < screen->visualCount; ++i)
            if (screen->visuals[i].visualId == screen->rootVisual)
                visual = &screen->visuals[i];
        ColormapRecord* colormap = nullptr;
        // AllocNone leaves all the cells free, so that NewCell has something to allocate.
        EXPECT_EQ(CreateColormap(id, screen, visual, &colormap, AllocNone, client->index), 0);
        return colormap;
    }

    // Asks for one colour and no planes, so a single pixel comes back and the mask has no use.
    std::uint32_t NewCell(ColormapRecord* colormap)
    {
        std::uint32_t pixel = 0;
        std::uint32_t mask = 0;
        EXPECT_EQ(dixAllocColorCells(client->index, colormap, 1, 0, false, &pixel, &mask), 0);
        return pixel;
    }

    // A list holding one cell of the colormap, as a ConvertToIndex element leaves it.
    XieColorList* ListWithCell(std::uint32_t listId, std::uint32_t colormapId, ColormapRecord* colormap,
                               std::uint32_t pixel)
    {
        ByteRequest create(major, 3, listId);
        EXPECT_EQ(Run(client, create.bytes), 0);
        XieColorList* list = XieLookupColorList(listId);
        EXPECT_NE(list, nullptr);
        // The array must come from XieAllocate because the list takes it over and later frees it;
        // the deletion test below counts it among the counted allocations.
        auto* cells = static_cast<std::uint32_t*>(XieAllocate(4));
        cells[0] = pixel;
        XieColorListTakeCells(list, client, colormapId, colormap, 1, cells);
        return list;
    }

    // The id now names `second` (made under a spare id): the first colormap leaves the table
    // without being freed, so that the two records cannot share an address.
    void HandOverId(std::uint32_t id, ColormapRecord* second, std::uint32_t spareId)
    {
        // Both ids have to leave the table before the second record is entered again, or it would
        // be listed twice and the id would name two colormaps. Afterwards the table no longer
        // knows the first record, so the test that called this has to free it.
        DeleteResourceOfType(id, ResourceTypeColormap, true);
        DeleteResourceOfType(spareId, ResourceTypeColormap, true);
        second->id = id;
        ASSERT_TRUE(AddResource(id, ResourceTypeColormap, second));
    }

    struct ByteRequest {
        // A request of a header and one id. The tests send minor 3 to create a list, 4 to destroy
        // it and 5 to purge it.
        ByteRequest(std::uint8_t major, std::uint8_t minor, std::uint32_t id) : bytes(8, 0)
        {
            bytes[0] = major;
            bytes[1] = minor;
            bytes[2] = 2;
            std::memcpy(bytes.data() + 4, &id, 4);
        }
        Bytes bytes;
    };
};

TEST_F(XieColorLists, CellsGoBackToTheirOwnColormap)
{
    const std::uint32_t colormapId = client->idBase | 0x10;
    ColormapRecord* colormap = NewColormap(colormapId);
    const std::uint32_t pixel = NewCell(colormap);
    ListWithCell(client->idBase | 1, colormapId, colormap, pixel);
    EXPECT_EQ(Run(client, ByteRequest(major, 5, client->idBase | 1).bytes), 0) << "purged";
    // The cell is free again: freeing it once more is refused.
    EXPECT_NE(dixFreeColors(colormap, client->index, 1, &pixel, 0), Success);
}

TEST_F(XieColorLists, AColormapUnderTheReusedIdKeepsItsCells)
{
    const std::uint32_t colormapId = client->idBase | 0x10;
    ColormapRecord* first = NewColormap(colormapId);
    const std::uint32_t pixel = NewCell(first);
    const std::uint32_t listId = client->idBase | 1;
    ListWithCell(listId, colormapId, first, pixel);
    // Made while the first colormap still exists, so its record has an address of its own.
    ColormapRecord* second = NewColormap(client->idBase | 0x11);
    const std::uint32_t own = NewCell(second);
    // The test depends on this: only when both colormaps gave out the same pixel would freeing the
    // list's cell in the wrong colormap take away the client's own.
    ASSERT_EQ(own, pixel) << "the same cell in both";
    HandOverId(colormapId, second, client->idBase | 0x11);

    // Found again, the list forgets its cells: the colormap it names now is not theirs.
    XieColorList* list = XieLookupColorList(listId);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->cellCount, 0u);
    EXPECT_EQ(list->cells, nullptr);
    EXPECT_EQ(list->colormapId, 0u);
    EXPECT_EQ(Run(client, ByteRequest(major, 4, listId).bytes), 0) << "destroyed";
    EXPECT_EQ(dixFreeColors(second, client->index, 1, &own, 0), Success) << "still the client's own cell";
    // The first colormap lost its table entry in HandOverId, so no resource deletion would free
    // it.
    dixFreeColormap(first, colormapId);
}

TEST_F(XieColorLists, AColormapMadeAgainUnderTheIdIsNotTheListsEvenAtTheSameAddress)
{
    const std::uint32_t colormapId = client->idBase | 0x10;
    ColormapRecord* first = NewColormap(colormapId);
    const std::uint32_t pixel = NewCell(first);
    const std::uint32_t listId = client->idBase | 1;
    ListWithCell(listId, colormapId, first, pixel);
    // This time the first colormap is really freed, and the allocator may hand its address to the
    // second. Id and address can then both match, so the list needs some other sign that its
    // colormap is gone.
    DeleteResource(colormapId, ResourceTypeNone);
    ColormapRecord* second = NewColormap(colormapId);
    const std::uint32_t own = NewCell(second);
    XieColorList* list = XieLookupColorList(listId);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->cellCount, 0u) << (second == first ? "same address" : "another address");
    EXPECT_EQ(Run(client, ByteRequest(major, 5, listId).bytes), 0) << "purged";
    EXPECT_EQ(dixFreeColors(second, client->index, 1, &own, 0), Success) << "still the client's own cell";
}

TEST_F(XieColorLists, DeletingTheListAfterItsColormapIdWasReusedFreesNoColour)
{
    const std::uint32_t colormapId = client->idBase | 0x10;
    ColormapRecord* first = NewColormap(colormapId);
    const std::uint32_t pixel = NewCell(first);
    const std::uint32_t listId = client->idBase | 1;
    XieColorList* list = ListWithCell(listId, colormapId, first, pixel);
    // With this second reference, deleting the resource below leaves the record alive, and the
    // later XieDeleteColorList drops the last one.
    ++list->referenceCount;  // a photoflo still holds it
    ColormapRecord* second = NewColormap(client->idBase | 0x11);
    const std::uint32_t own = NewCell(second);
    HandOverId(colormapId, second, client->idBase | 0x11);
    // No lookup has happened since the id changed hands, so the list still holds its cells here.
    // The check for the right colormap therefore has to work on the deletion path too.
    DeleteResourceOfType(listId, XieColorListResourceType, false);
    // Counted after the resource is gone, so the difference of 2 belongs to the last release
    // alone: the cell array and the list record.
    const std::int32_t before = XieAllocationCount;
    XieDeleteColorList(list, listId);  // the photoflo lets go
    EXPECT_EQ(XieAllocationCount, before - 2) << "cells and record freed";
    EXPECT_EQ(dixFreeColors(second, client->index, 1, &own, 0), Success);
    dixFreeColormap(first, colormapId);
}

// The list belongs to one client and its cells to another, so the list outlives the owner and has
// to notice that the owner has gone.
TEST_F(XieColorLists, AListKnowsItsClientGoneEvenWhenAnotherTakesTheSlot)
{
    ClientRecord* owner = generation.AddClient(5);
    const std::uint32_t listId = client->idBase | 2;
    ByteRequest create(major, 3, listId);
    ASSERT_EQ(Run(client, create.bytes), 0);
    ByteRequest ownerCreate(major, 12, owner->idBase | 1);
    ASSERT_EQ(Run(owner, ownerCreate.bytes), 0) << "the owner has an XIE record";
    XieColorList* list = XieLookupColorList(listId);
    ASSERT_NE(list, nullptr);
    // Zero cells and no colormap: the call serves only to note the owner in the list.
    XieColorListTakeCells(list, owner, 0, nullptr, 0, nullptr);
    EXPECT_EQ(XieColorListClient(list), owner);
    FreeClientResources(owner);
    EXPECT_EQ(XieColorListClient(list), nullptr);
    // The same slot's record again, as a later client in the slot has it.
    ASSERT_TRUE(InitClientResourceTable(owner));
    EXPECT_EQ(Run(owner, ownerCreate.bytes), 0);
    // The slot and the ClientRecord address are the same as before and an XIE record exists again,
    // so comparing those alone would wrongly name the new client as the owner.
    EXPECT_EQ(XieColorListClient(list), nullptr);
}

}  // namespace
}  // namespace xietest
