// The drawables and GCs of the drawable elements, found through the executing client's cache
// as the core's drawing requests find theirs: the cache is used again, forgets what was freed,
// and a client that has gone finds nothing.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/client.h"
#include "server/drawable.h"
#include "server/resource.h"
#include "server/protocol/wire.h"
#include "server/swap.h"
#include "tests/xie/engine/element_flo.h"
#include "tests/xie/engine/xie_fixture.h"
#include "windowing/gc.h"
#include "windowing/window.h"
#include "xie/engine/drawable_lookup.h"
#include "xie/engine/xie_extension.h"

namespace xietest {
namespace {

// Tests begin with two windows under the root, Id(1) and Id(2), a GC, Id(3), and a one-element flo
// whose tag 1 is handed to the look-ups. The GC is made on the root yet fits the windows, since
// they take their depth from it.
class XieDrawableLookup : public XieInProcess {
protected:
    void SetUp() override
    {
        FillRequestTables();
        XieInProcess::SetUp();
        const std::uint32_t root = generation.Root()->drawable.id;
        ASSERT_EQ(Window(Id(1), root), 0);
        ASSERT_EQ(Window(Id(2), root), 0);
        ASSERT_EQ(Core(55, 4, {{4, 4, Id(3)}, {8, 4, root}}), 0);  // CreateGC
        flo = std::make_unique<ElementFlo>(client, std::vector<Piece>{{"ImportClientROI", {{"rectangles", 1}}, {}}});
    }

    void TearDown() override
    {
        // The flo names the client as its executing client, so it goes before the base fixture is
        // taken down.
        flo.reset();
        XieInProcess::TearDown();
    }

    std::uint32_t Id(std::uint32_t n) const { return client->idBase | n; }

    struct Put {
        int offset;
        int width;
        std::uint32_t value;
    };
    // The length is counted in units of four bytes and also written at byte 2. Bytes that no field
    // names stay zero, so CreateGC's 4 units are 16 bytes with an empty value mask.
    int Core(std::uint8_t opcode, int units, const std::vector<Put>& fields)
    {
        Bytes bytes(4 * units, 0);
        bytes[0] = opcode;
        PutCard16(bytes.data(), 2, static_cast<std::uint16_t>(units));
        for (const Put& put : fields) {
            if (put.width == 4)
                PutCard32(bytes.data(), put.offset, put.value);
            else
                PutCard16(bytes.data(), put.offset, static_cast<std::uint16_t>(put.value));
        }
        return Run(client, bytes);
    }
    // 8 x 8, InputOutput, depth and visual from the parent.
    int Window(std::uint32_t id, std::uint32_t parent)
    {
        return Core(1, 8, {{4, 4, id}, {8, 4, parent}, {16, 2, 8}, {18, 2, 8}, {22, 2, 1}});
    }

    std::unique_ptr<ElementFlo> flo;
};

TEST_F(XieDrawableLookup, ASecondLookupOfTheSamePairTakesTheCache)
{
    DrawableHeader* drawable = nullptr;
    GCRecord* gc = nullptr;
    ASSERT_TRUE(XieGetDrawableAndGC(flo->Flo(), flo->Tag(1), Id(1), Id(3), &drawable, &gc));
    EXPECT_EQ(drawable->id, Id(1));
    EXPECT_EQ(client->lastDrawableId, Id(1));
    EXPECT_EQ(client->lastGC, gc);

    // What the cache holds is what comes back, without another look-up.
    auto* other = static_cast<DrawableHeader*>(LookupResourceByClass(Id(2), ResourceClassDrawable));
    // The cached id is still Id(1) but the pointer now leads to the window Id(2). A fresh look-up
    // would give Id(1)'s header, so getting the other one back proves a cache hit.
    client->lastDrawable = other;
    DrawableHeader* again = nullptr;
    ASSERT_TRUE(XieGetDrawableAndGC(flo->Flo(), flo->Tag(1), Id(1), Id(3), &again, &gc));
    EXPECT_EQ(again, other);
    EXPECT_EQ(flo->Code(), 0);
}

TEST_F(XieDrawableLookup, AFreedDrawableIsNoLongerFound)
{
    DrawableHeader* drawable = nullptr;
    GCRecord* gc = nullptr;
    ASSERT_TRUE(XieGetDrawableAndGC(flo->Flo(), flo->Tag(1), Id(1), Id(3), &drawable, &gc));
    // The look-up before this left the window in the cache; unless destroying it clears that
    // entry, the next look-up would return a pointer to a freed window.
    ASSERT_EQ(Core(4, 2, {{4, 4, Id(1)}}), 0);  // DestroyWindow
    EXPECT_FALSE(XieGetDrawableAndGC(flo->Flo(), flo->Tag(1), Id(1), Id(3), &drawable, &gc));
    EXPECT_EQ(flo->Code(), FloDrawable);
    EXPECT_EQ(flo->Value(), Id(1));
    EXPECT_EQ(client->errorValue, Id(1));
}

TEST_F(XieDrawableLookup, AnImportsLookupCachesTheDrawableAlone)
{
    DrawableHeader* drawable = XieLookupDrawable(flo->Flo(), flo->Tag(1), Id(2));
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(client->lastDrawable, drawable);
    EXPECT_EQ(client->lastGC, nullptr) << "a GC was only ever checked against the drawable before";
    EXPECT_EQ(XieLookupDrawable(flo->Flo(), flo->Tag(1), Id(9)), nullptr);
    EXPECT_EQ(flo->Code(), FloDrawable);
    EXPECT_EQ(flo->Value(), Id(9));
}

TEST_F(XieDrawableLookup, AGoneClientFindsNothing)
{
    // The window Id(1) exists, so only this flag can make the look-ups fail.
    client->gone = 1;
    EXPECT_EQ(XieLookupDrawable(flo->Flo(), flo->Tag(1), Id(1)), nullptr);
    EXPECT_EQ(flo->Code(), 0) << "an import's look-up records nothing";
    DrawableHeader* drawable = nullptr;
    GCRecord* gc = nullptr;
    EXPECT_FALSE(XieGetDrawableAndGC(flo->Flo(), flo->Tag(1), Id(1), Id(3), &drawable, &gc));
    // Unlike the import's look-up, the one for a pair records an error when the client has gone.
    EXPECT_EQ(flo->Code(), FloAccess);
    // The flag is put back so that the teardown meets the client as SetUp left it.
    client->gone = 0;
}

}  // namespace
}  // namespace xietest
