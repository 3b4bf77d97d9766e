/*
 * Exercises the resource tables that hang off clientTable, one row per client, together with the
 * type registry and the per-client lookup caches. Each test builds a ServerState before it touches
 * the tables, adds the clients it needs, then calls the resource functions and compares their
 * results with the rows, caches and counters they changed. Deletions are watched through
 * RecordDelete, which appends to the shared deletedIds. Some tests set row fields by hand to reach
 * a state that would take millions of calls, and put the row back before the state goes away.
 */
#include "server/resource.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/server/core/server_state.h"
#include "tests/server/trace_capture.h"

namespace {

// Outlives the single test, so a test that reads it clears it first and sees only its own
// deletions.
std::vector<std::uint32_t> deletedIds;
// A value for resources whose record nothing reads; a null value would read as no resource.
int token;

// Ignores the value it is given, which is why many entries can share the address of token. Ids are
// kept in the order of deletion, one per call, so a resource released twice would show up twice.
int RecordDelete(void*, std::uint32_t id)
{
    deletedIds.push_back(id);
    return 0;
}

TEST(ResourceIds, FakeClientIdRunsUpwardPerClient)
{
    ServerState state;
    state.AddClient(3);
    // 0x20C00000 is bit 29 plus client 3 shifted up by 22 bits (3 << 22 = 0x00C00000). The low 22
    // bits count up from zero.
    EXPECT_EQ(FakeClientID(3), 0x20C00000u);
    EXPECT_EQ(FakeClientID(3), 0x20C00001u);
    EXPECT_EQ(FakeClientID(3), 0x20C00002u);
    // The server client's first id went to the root window.
    EXPECT_EQ(state.RootId(), 32u);
    EXPECT_EQ(FakeClientID(0), 33u);
    EXPECT_EQ(FakeClientID(0), 34u);
}

TEST(ResourceIds, ExhaustedInternalRangeBreaksTheClientAndGoesOutOfRange)
{
    ServerState state;
    ClientRecord* client = state.AddClient(3);
    ResourceRow& row = clientTable[3];
    // Every id of the internal half is taken: linked in place, since adding four million
    // resources one by one would only measure the trace.
    const std::uint32_t first = 0x20C00000;
    // All values of the low 22 bits, 0x400000 of them, so the last id is 0x20FFFFFF and the range
    // ends just before 0x21000000.
    const std::uint32_t count = ResourceIdMask + 1;
    // Sized once and never grown: the buckets and the entries point into this storage, and a
    // reallocation would leave those pointers dangling.
    std::vector<ResourceEntry> entries(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ResourceEntry& entry = entries[i];
        entry = ResourceEntry{nullptr, first + i, ResourceTypeFont, &token};
        // A reference to the bucket's head, so the two assignments below push the entry on the
        // front of its chain. The bucket has to come from HashResourceId with the row's present
        // hashBits, or a lookup would search another chain.
        ResourceEntry*& head = row.buckets[HashResourceId(3, entry.id)];
        entry.next = head;
        head = &entry;
    }
    // Keeps the row consistent with the entries linked by hand, then places the next id at the end
    // of the range, so that the next request has to search for a gap and finds none.
    row.elements = static_cast<std::int32_t>(count);
    row.nextInternalId = row.internalIdEnd;

    EXPECT_EQ(client->exception, 0);
    // 0x180 << 22 sets bits 29 and 30, giving 0x60C00000 for client 3. That lies outside
    // 0x20C00000 to 0x20FFFFFF, so it can't collide with an id already in use there.
    EXPECT_EQ(FakeClientID(3), (3u | 0x180) << 22);
    EXPECT_EQ(FakeClientID(3), ((3u | 0x180) << 22) + 1);
    EXPECT_EQ(client->exception, -1);

    // The entries belong to the vector, which is destroyed before state because it was declared
    // later. Without this the buckets would still point at freed memory while state is torn down.
    for (std::int32_t b = 0; b < row.bucketCount; ++b)
        row.buckets[b] = nullptr;
    row.elements = 0;
}

// Using up the run of ids isn't the same as using up the range: as long as a gap exists, the
// client gets ids from it and its exception stays 0.
TEST(ResourceIds, FreeRangeAfterTheInternalRangeIsUsedUp)
{
    ServerState state;
    state.AddClient(3);
    ResourceRow& row = clientTable[3];
    ASSERT_TRUE(AddResource(0x20C00000, ResourceTypeFont, &token));
    ASSERT_TRUE(AddResource(0x20C00001, ResourceTypeFont, &token));
    // Makes the run look spent although only the ids ending in 0 and 1 are in use. The search then
    // skips those two and hands out 0x20C00002 and 0x20C00003.
    row.nextInternalId = row.internalIdEnd;
    EXPECT_EQ(FakeClientID(3), 0x20C00002u);
    EXPECT_EQ(FakeClientID(3), 0x20C00003u);
    // Nothing above the two taken ids is in use, so the gap reaches to the end of the range and
    // the end stays 0x21000000.
    EXPECT_EQ(row.internalIdEnd, 0x20FFFFFFu + 1);
    EXPECT_EQ(clientSlots[3]->exception, 0);
}

TEST(ResourceIds, LegalNewIds)
{
    ServerState state;
    ClientRecord* client = state.AddClient(3);
    // Client 4 is in use, so the case with its base is refused for belonging to somebody else and
    // not for naming an empty slot.
    state.AddClient(4);
    const std::uint32_t base = client->idBase;
    ASSERT_TRUE(AddResource(base | 5, ResourceTypeFont, &token));
    ASSERT_TRUE(AddResource(base | 9, ResourceTypeFont, &token));
    // Leaves 9 in use, 5 freed and 7 never added. The two lower ones must be legal again or still,
    // since being below an id already seen is no reason to refuse.
    DeleteResource(base | 5, 0);

    struct Case {
        const char* what;
        std::uint32_t id;
        bool legal;
    };
    // The client's base is 0x00C00000, and the low 22 bits up to 0x3FFFFF are its own to choose. A
    // bit set above them is either reserved or changes the owner, and both are refused.
    const Case cases[] = {
        {"above the expected id", base | 10, true},
        {"far above the expected id", base | 0x3FFFFF, true},
        {"freed, below the expected id", base | 5, true},
        {"in use", base | 9, false},
        {"never used, below the expected id", base | 7, true},
        {"server-internal bit", (base | 10) | ServerInternalIdBit, false},
        {"bit 30", (base | 10) | 0x40000000, false},
        {"another client's base", 4u << 22, false},
        {"the server client's base", 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsLegalNewId(c.id, client), c.legal);
    }
}

TEST(ResourceTypes, ClassesComeDownwardAndTypesStopBelowThem)
{
    ServerState state;
    EXPECT_EQ(lastResourceType, 9u);
    // The mask covers the bits below the lowest class handed out: 0x20000000 - 1 at the start,
    // then 0x10000000 - 1 after one new class.
    EXPECT_EQ(resourceTypeMask, 0x1FFFFFFFu);
    EXPECT_EQ(NewResourceClass(), 0x10000000u);
    EXPECT_EQ(resourceTypeMask, 0x0FFFFFFFu);
    EXPECT_EQ(NewResourceClass(), 0x08000000u);
    // Down to the bit just above the type numbers; 8 would overlap type 9.
    std::uint32_t lowest = 0x08000000;
    // A result of 0 means that no class bit is left, which ends the loop with the last real one in
    // lowest.
    for (std::uint32_t next = NewResourceClass(); next != 0; next = NewResourceClass())
        lowest = next;
    EXPECT_EQ(lowest, 16u);
    // With 16 taken as a class, type numbers can use only the four bits below it. Six are left, 10
    // to 15, and the seventh request returns 0 without moving lastResourceType.
    for (std::uint32_t expected = 10; expected < 16; ++expected)
        EXPECT_EQ(NewResourceType(RecordDelete), expected);
    EXPECT_EQ(NewResourceType(RecordDelete), 0u);
    EXPECT_EQ(lastResourceType, 15u);

    // A new generation's server client resets the registry.
    DeleteAllResources();
    ASSERT_TRUE(InitClientResourceTable(serverClient));
    EXPECT_EQ(lastResourceType, 9u);
    // Holds the class handed out last, so the next request yields half of it, 0x10000000.
    EXPECT_EQ(lastResourceClass, 0x20000000u);
    EXPECT_EQ(resourceTypeMask, 0x1FFFFFFFu);
    EXPECT_EQ(NewResourceClass(), 0x10000000u);
}

TEST(ResourceTypes, DeleteFunctionFoundThroughTheTypeMask)
{
    ServerState state;
    const std::uint32_t number = NewResourceType(RecordDelete);
    const std::uint32_t ownClass = NewResourceClass();
    ASSERT_NE(number, 0u);
    ASSERT_NE(ownClass, 0u);
    deletedIds.clear();
    // The stored type combines both, 0x1000000A here. Masked with resourceTypeMask, 0x0FFFFFFF
    // after one new class, it gives 10, the number under which RecordDelete was registered.
    ASSERT_TRUE(AddResource(40, number | ownClass, &token));
    EXPECT_EQ(LookupResourceByClass(40, ownClass), &token);
    // A class lookup matches on shared class bits, and this entry carries only ownClass, so asking
    // for another class finds nothing even though the id exists.
    EXPECT_EQ(LookupResourceByClass(40, ResourceClassCached), nullptr);
    DeleteResource(40, 0);
    EXPECT_EQ(deletedIds, std::vector<std::uint32_t>{40});
}

// A table starts with 64 buckets and doubles when an entry is added to one that already holds four
// per bucket. The 256th entry still fits in 64, the 257th makes it 128. At 2048 buckets growth
// ends, so 20000 entries share them at nearly ten each.
TEST(ResourceTable, GrowsAtTheFourfoldLoadUpTo2048Buckets)
{
    ServerState state;
    ClientRecord* client = state.AddClient(7);
    ResourceRow& row = clientTable[7];
    std::uint32_t added = 0;
    // Adds on top of what is there, so the steps must run with rising totals. Ids are 1, 8, 15 and
    // so on, at most 139994, which stays within the 22 bits below the base. A failed ASSERT leaves
    // only the lambda, and the checks after the call still run.
    const auto addUpTo = [&](std::uint32_t total) {
        for (; added < total; ++added)
            ASSERT_TRUE(AddResource(client->idBase | (added * 7 + 1), ResourceTypeFont, &row));
    };
    const struct {
        std::uint32_t entries;
        std::int32_t buckets;
    } steps[] = {{256, 64}, {257, 128}, {1024, 256}, {4096, 1024}, {4097, 2048}, {20000, 2048}};
    for (const auto& step : steps) {
        addUpTo(step.entries);
        SCOPED_TRACE(step.entries);
        EXPECT_EQ(row.bucketCount, step.buckets);
        EXPECT_EQ(row.elements, static_cast<std::int32_t>(step.entries));
    }
    // Must agree with the bucket count, since 2 to the power 11 is 2048; the hash picks its
    // formula by this number.
    EXPECT_EQ(row.hashBits, 11);
    // Every id must still be found after five doublings, which fails if a growth step leaves an
    // entry in the chain of its old hash.
    for (std::uint32_t i = 0; i < added; ++i)
        ASSERT_EQ(LookupResourceByType(client->idBase | (i * 7 + 1), ResourceTypeFont), &row) << i;
}

TEST(ResourceDelete, EntriesOfTheSkipTypeAreUnlinkedNotReleased)
{
    ServerState state;
    const std::uint32_t first = NewResourceType(RecordDelete);
    const std::uint32_t second = NewResourceType(RecordDelete);
    deletedIds.clear();
    ASSERT_TRUE(AddResource(50, first, &token));
    ASSERT_TRUE(AddResource(50, second, &token));
    ASSERT_TRUE(AddResource(51, first, &token));
    // The second argument names the type whose delete function is held back; 0 holds back none.
    // Both entries of id 50 leave the table, but only one function call is recorded.
    DeleteResource(50, first);
    EXPECT_EQ(deletedIds, std::vector<std::uint32_t>{50});  // the second type's only
    EXPECT_EQ(LookupResourceByClass(50, AnyResourceClass), nullptr);
    EXPECT_EQ(clientTable[0].elements, 2);  // the root and id 51
}

// Covers two ways for an id to be absent: client 3 has a table without it, and the other id's
// client has no table at all. Both must return to the caller after logging.
TEST(ResourceDelete, AbsentIdIsLoggedNotFatal)
{
    ServerState state;
    state.AddClient(3);
    TraceCapture trace;
    DeleteResource(0x00C00042, 0);
    DeleteResource(0x7E000001, 0);  // a client without a table
    EXPECT_NE(trace.Text().find("Freeing resource id=C00042 which isn't there"), std::string::npos);
    EXPECT_NE(trace.Text().find("Freeing resource id=7E000001 which isn't there"), std::string::npos);
}

TEST(ResourceDelete, AbsentIdOfTypeCountsNothing)
{
    ServerState state;
    ASSERT_TRUE(AddResource(60, ResourceTypeFont, &token));
    // The id exists but under another type, so the entry stays, the count stays 0, and the row
    // still holds the root and id 60.
    DeleteResourceOfType(60, ResourceTypeCursor, false);
    EXPECT_EQ(resourceDeleteCount, 0);
    EXPECT_EQ(clientTable[0].elements, 2);
    DeleteResourceOfType(60, ResourceTypeFont, false);
    EXPECT_EQ(resourceDeleteCount, 1);
    EXPECT_EQ(LookupResourceByClass(60, AnyResourceClass), nullptr);
}

TEST(ResourceLookup, WindowLookupAndItsCache)
{
    ServerState state;
    ClientRecord* client = state.AddClient(3);
    const std::uint32_t base = client->idBase;
    TestDrawable* window = state.MakeDrawable(DrawableWindow, base | 1);
    TestDrawable* inputOnly = state.MakeDrawable(DrawableInputOnly, base | 2);
    TestDrawable* pixmap = state.MakeDrawable(DrawablePixmap, base | 3);
    ASSERT_TRUE(AddResource(base | 1, ResourceTypeWindow, window));
    ASSERT_TRUE(AddResource(base | 2, ResourceTypeWindow, inputOnly));
    ASSERT_TRUE(AddResource(base | 3, ResourceTypePixmap, pixmap));

    // A leftover value, so that the 0 checked afterwards proves the failed lookup wrote the
    // refused id and didn't merely leave the field alone.
    client->errorValue = 0x1234;
    EXPECT_EQ(LookupWindowById(0, client), nullptr);
    EXPECT_EQ(client->errorValue, 0u);

    EXPECT_EQ(LookupWindowById(base | 9, client), nullptr);
    EXPECT_EQ(client->errorValue, base | 9);

    // Any non-null address will do as a cached GC: the test only checks that it is dropped. Base |
    // 1 isn't cached yet, so the lookup has to replace the drawable, and the GC validated for the
    // old one goes with it.
    client->lastGC = reinterpret_cast<GCRecord*>(pixmap);
    client->lastGCId = base | 4;
    EXPECT_EQ(LookupWindowById(base | 1, client), AsWindow(window));
    EXPECT_EQ(client->lastDrawable, &window->header);
    EXPECT_EQ(client->lastDrawableId, base | 1);
    EXPECT_EQ(client->lastGC, nullptr);
    EXPECT_EQ(client->lastGCId, 0u);

    // An InputOnly window is a window, but only InputOutput ones are cached.
    EXPECT_EQ(LookupWindowById(base | 2, client), AsWindow(inputOnly));
    EXPECT_EQ(client->lastDrawableId, base | 1);

    // A pixmap in the cache is no window.
    client->lastDrawable = &pixmap->header;
    // The cache is matched by id, so pointer and id are planted together. A hit still has to check
    // the kind of drawable: the window lookup refuses the pixmap, the drawable lookup returns it.
    client->lastDrawableId = base | 3;
    EXPECT_EQ(LookupWindowById(base | 3, client), nullptr);
    EXPECT_EQ(LookupDrawableById(base | 3, client), &pixmap->header);

    EXPECT_EQ(LookupDrawableById(0, client), nullptr);
    EXPECT_EQ(LookupDrawableById(base | 1, client), &window->header);
    EXPECT_EQ(LookupDrawableById(base | 2, client), nullptr);
    // Plants an InputOnly window, which the lookup itself wouldn't cache, to show that it is
    // refused as a drawable on a cache hit as well as in the table.
    client->lastDrawable = &inputOnly->header;
    client->lastDrawableId = base | 2;
    EXPECT_EQ(LookupDrawableById(base | 2, client), nullptr);
}

TEST(ResourceLookup, OwnerOfAnId)
{
    ServerState state;
    ClientRecord* client = state.AddClient(3);
    ASSERT_TRUE(AddResource(client->idBase | 1, ResourceTypeFont, &token));
    // FakeClientID only picks an id. The resource is added under it as well, so the null answer
    // for it below comes from its being internal and not from its being absent.
    const std::uint32_t internal = FakeClientID(3);
    ASSERT_TRUE(AddResource(internal, ResourceTypeFont, &token));
    EXPECT_EQ(LookupClientById(client->idBase | 1), client);
    EXPECT_EQ(LookupClientById(client->idBase | 2), nullptr);  // no such resource
    EXPECT_EQ(LookupClientById(internal), nullptr);
    EXPECT_EQ(LookupClientById(state.RootId()), nullptr);  // the server's own
}

// However a cached drawable goes, every client that cached it falls back to the root, and
// the GC it had validated for that drawable goes with it.
TEST(ResourceCaches, FreedDrawableLeavesTheRootAndNoGC)
{
    // The four ways a cached value can become stale; each is tried on its own with a new
    // ServerState.
    enum class Removal { DeleteResource, DeleteOfType, FreeOwner, SetValue };
    const struct {
        const char* what;
        Removal removal;
    } cases[] = {
        {"DeleteResource", Removal::DeleteResource},
        {"DeleteResourceOfType", Removal::DeleteOfType},
        {"FreeClientResources of the owner", Removal::FreeOwner},
        {"SetResourceValue", Removal::SetValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerState state;
        ClientRecord* owner = state.AddClient(3);
        ClientRecord* other = state.AddClient(5);
        TestDrawable* window = state.MakeDrawable(DrawableWindow, owner->idBase | 1);
        ASSERT_TRUE(AddResource(owner->idBase | 1, ResourceTypeWindow, window));
        int gc = 0;
        ASSERT_TRUE(AddResource(owner->idBase | 2, ResourceTypeGC, &gc));
        // Both clients cache the owner's window, so the clean-up has to look beyond the client
        // that owns the id. The GC fields are set after the lookup because a lookup that caches a
        // new drawable clears them.
        for (ClientRecord* client : {owner, other}) {
            ASSERT_EQ(LookupWindowById(owner->idBase | 1, client), AsWindow(window));
            client->lastGC = reinterpret_cast<GCRecord*>(&gc);
            client->lastGCId = owner->idBase | 2;
        }
        switch (c.removal) {
        case Removal::DeleteResource:
            DeleteResource(owner->idBase | 1, 0);
            break;
        case Removal::DeleteOfType:
            DeleteResourceOfType(owner->idBase | 1, ResourceTypeWindow, false);
            break;
        case Removal::FreeOwner:
            FreeClientResources(owner);
            break;
        case Removal::SetValue:
            // Sets the very same pointer again: the caches must be dropped whenever a value is
            // set, without comparing old and new.
            ASSERT_TRUE(SetResourceValue(owner->idBase | 1, ResourceTypeWindow, window));
            break;
        }
        // FreeClientResources frees what the client owns but not its record, so the owner's cache
        // can still be read here.
        for (ClientRecord* client : {owner, other}) {
            EXPECT_EQ(client->lastDrawable, state.Root());
            EXPECT_EQ(client->lastDrawableId, state.RootId());
            EXPECT_EQ(client->lastGC, nullptr);
            EXPECT_EQ(client->lastGCId, 0u);
        }
    }
}

TEST(ResourceCaches, FreedGCLeavesTheDrawable)
{
    ServerState state;
    ClientRecord* client = state.AddClient(3);
    int gc = 0;
    ASSERT_TRUE(AddResource(client->idBase | 2, ResourceTypeGC, &gc));
    client->lastGC = reinterpret_cast<GCRecord*>(&gc);
    client->lastGCId = client->idBase | 2;
    DeleteResource(client->idBase | 2, 0);
    EXPECT_EQ(client->lastGC, nullptr);
    EXPECT_EQ(client->lastGCId, 0u);
    // The client has looked up no drawable, so its cache still names the root it began with, and
    // losing the GC must not disturb that.
    EXPECT_EQ(client->lastDrawableId, state.RootId());
}

TEST(ResourceRetention, UnretainedResourcesGoAndTheRestStays)
{
    ServerState state;
    ClientRecord* client = state.AddClient(3);
    const std::uint32_t neverRetained = NewResourceType(RecordDelete) | ResourceClassNeverRetain;
    const std::uint32_t retained = NewResourceType(RecordDelete);
    deletedIds.clear();
    // Every third id gets the class bit that marks it as not retained: 100 of 300. Both types
    // reach RecordDelete, since the class bit is masked off before the delete function is looked
    // up.
    for (std::uint32_t i = 1; i <= 300; ++i)
        ASSERT_TRUE(AddResource(client->idBase | i, i % 3 == 0 ? neverRetained : retained, &token));
    DeleteUnretainedResources(client);
    EXPECT_EQ(deletedIds.size(), 100u);
    EXPECT_EQ(clientTable[3].elements, 200);
    for (std::uint32_t id : deletedIds)
        EXPECT_EQ((id & ResourceIdMask) % 3, 0u);
    // Releases the 200 that were kept and gives up the table itself, hence no buckets. 300
    // recorded ids that are all different prove that none was released twice.
    FreeClientResources(client);
    EXPECT_EQ(deletedIds.size(), 300u);
    EXPECT_EQ(clientTable[3].bucketCount, 0);
    EXPECT_EQ(std::set<std::uint32_t>(deletedIds.begin(), deletedIds.end()).size(), 300u);
}

// The id's upper bits are folded onto the lower ones and cut to the table size. With 6 bits, k
// gives 0x1E ^ 0x33 ^ 0x2B = 6. The bit above k in the id passed must not influence the bucket,
// and a size without a formula yields -1.
TEST(ResourceHash, FormulasByHashBits)
{
    ServerState state;
    ResourceRow& row = clientTable[0];
    // Only the number is changed, not the buckets behind it, so it has to be restored before
    // anything else looks into this row.
    const std::int32_t saved = row.hashBits;
    const std::uint32_t k = 0x2ABCDE;
    const struct {
        std::int32_t bits;
        int bucket;
    } cases[] = {
        {6, static_cast<int>((k ^ (k >> 6) ^ (k >> 12)) & 0x3F)},
        {7, static_cast<int>((k ^ (k >> 7) ^ (k >> 13)) & 0x7F)},
        {8, static_cast<int>((k ^ (k >> 8) ^ (k >> 16)) & 0xFF)},
        {9, static_cast<int>((k ^ (k >> 9)) & 0x1FF)},
        {10, static_cast<int>((k ^ (k >> 10)) & 0x3FF)},
        {11, static_cast<int>((k ^ (k >> 11)) & 0x7FF)},
        {12, -1},
    };
    for (const auto& c : cases) {
        row.hashBits = c.bits;
        EXPECT_EQ(HashResourceId(0, 0x20000000 | k), c.bucket) << c.bits;
    }
    row.hashBits = saved;
}

}  // namespace

namespace {

TEST(ResourceTableDeathTest, AddingForAClientWithoutATableIsFatal)
{
    ServerState state;
    // The exit happens in a child process, so this process and its state live on. The id belongs
    // to client 3, which was never added.
    EXPECT_EXIT((void)AddResource(0x00C00001, ResourceTypeFont, &token), testing::ExitedWithCode(1),
                "Client not in use");
}

}  // namespace

namespace {

// Prints lower-case digits without a 0x prefix, the form used in the trace lines, so the two can
// be compared as text. A 64-bit pointer takes 16 digits and fits the buffer.
std::string Hex(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    return text;
}

// A pointer cut to 32 bits would not match the full text from Hex on a 64-bit platform. The id
// prints as c00001, client 3's base plus 1, and the font type's number 4 returns as the index of
// the delete function.
TEST(ResourceTrace, LinesPrintWholePointers)
{
    ServerState state;
    ClientRecord* client = state.AddClient(3);
    TraceCapture trace("resources");
    ASSERT_TRUE(AddResource(client->idBase | 1, ResourceTypeFont, &token));
    FreeClientResources(client);
    const std::string text = trace.Text();
    const std::string value = Hex(&token);
    EXPECT_NE(text.find("AddResource: (id=c00001, type=4, value=" + value + "), client=3\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("AddResource: assigning next id as <c00002>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tbumped up count to <1>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("d-fn idx=[4], val=<" + value + ">, id=<c00001>\nxfree this of <"), std::string::npos) << text;
    EXPECT_NE(text.find("FreeClientResources: xfree clientTable <"), std::string::npos) << text;
}

}  // namespace
