// Resources against a plain model: a map from id to the entries it holds, newest first.
// Random adds, deletes of each kind, look-ups and internal ids on several rows; parents free
// their children from their delete function, and ids are held under more than one type.

#include "server/resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "tests/server/core/server_state.h"

namespace {

// The same object is stored in the resource table and in the model, so a look-up can be checked by
// comparing pointers.
struct Thing {
    std::uint32_t id;
    std::uint32_t type;
    std::vector<std::uint32_t> children;  // ids of the same row that this one frees
};

using Call = std::pair<std::uint32_t, std::uint32_t>;  // id, type

// Filled by the delete functions and emptied by CheckCalls. A multiset ignores the order of the
// calls but still notices one made twice.
std::multiset<Call> calls;

// Frees nothing, since the Thing belongs to Model::things. The type comes from the Thing because a
// delete function is told only the value and the id.
int RecordingDelete(void* value, std::uint32_t id)
{
    auto* thing = static_cast<Thing*>(value);
    EXPECT_EQ(thing->id, id);
    calls.insert({id, thing->type});
    return 0;
}

// Records itself, then deletes its children while the parent's own deletion is still under way. A
// child may be gone already or be listed twice, hence the look-up first; a child that is itself a
// parent brings this function in again.
int ParentDelete(void* value, std::uint32_t id)
{
    RecordingDelete(value, id);
    for (std::uint32_t child : static_cast<Thing*>(value)->children)
        if (LookupResourceByClass(child, AnyResourceClass) != nullptr)
            DeleteResource(child, 0);
    return 0;
}

// Works out with plain containers what the table should hold and which delete calls an operation
// should cause.
class Model {
public:
    std::uint32_t leafType = 0;
    std::uint32_t parentType = 0;
    std::uint32_t extraClass = 0;
    std::uint32_t extraType = 0;  // carries a class bit of its own

    // An id stays a key only while it has entries: Used tests just for the key, and CheckId takes
    // the front of the list unchecked.
    std::map<std::uint32_t, std::vector<Thing*>> entries;
    // One past the highest ordinary id added in the row; it does not fall when ids are deleted,
    // only when the row is reset.
    std::map<int, std::uint32_t> expectedId;
    std::map<int, std::uint32_t> nextFake;
    // A deque does not move its elements when it grows at the end, so the pointers held by the
    // entries and the table stay valid.
    std::deque<Thing> things;

    Thing* Find(std::uint32_t id, std::uint32_t type)
    {
        auto it = entries.find(id);
        if (it == entries.end())
            return nullptr;
        for (Thing* thing : it->second)
            if (thing->type == type)
                return thing;
        return nullptr;
    }

    Thing* Add(std::uint32_t id, std::uint32_t type)
    {
        things.push_back(Thing{id, type, {}});
        Thing* thing = &things.back();
        auto& list = entries[id];
        list.insert(list.begin(), thing);
        // Ids with the internal bit leave expectedId alone. In row 3, whose ids start at 0xC00000,
        // adding 0xC00005 sets it to 0xC00006 and adding 0xC00002 later does not lower it.
        const int row = ClientIndexOfId(id);
        if (!(id & ServerInternalIdBit) && id >= expectedId[row])
            expectedId[row] = id + 1;
        return thing;
    }

    // Removes the entries and, for every removed parent whose delete function runs, its
    // children: the calls expected are one per removed entry whose function runs.
    void RemoveEntries(std::vector<Thing*> removed, std::uint32_t skipType, std::multiset<Call>& expected)
    {
        std::vector<std::uint32_t> work;
        for (Thing* thing : removed) {
            // A skipped entry is removed without a call, so its children live on. The skip covers
            // this first level only, since ParentDelete deletes children with a skip type of 0.
            if (thing->type == skipType)
                continue;
            expected.insert({thing->id, thing->type});
            if (thing->type == parentType)
                work.insert(work.end(), thing->children.begin(), thing->children.end());
        }
        while (!work.empty()) {
            const std::uint32_t id = work.back();
            work.pop_back();
            // The id may be gone already or queued twice; ParentDelete passes over such a child as
            // well.
            auto it = entries.find(id);
            if (it == entries.end())
                continue;
            // Deleting a child takes every entry under its id, not just the one added for the
            // parent.
            for (Thing* thing : it->second) {
                expected.insert({thing->id, thing->type});
                if (thing->type == parentType)
                    work.insert(work.end(), thing->children.begin(), thing->children.end());
            }
            entries.erase(it);
        }
    }

    void DeleteAll(std::uint32_t id, std::uint32_t skipType, std::multiset<Call>& expected)
    {
        auto it = entries.find(id);
        if (it == entries.end())
            return;
        std::vector<Thing*> removed = it->second;
        // Taken out before the children are followed, so a chain of children that leads back to
        // this id finds nothing and ends.
        entries.erase(it);
        RemoveEntries(removed, skipType, expected);
    }

    bool DeleteOne(std::uint32_t id, std::uint32_t type, bool skipDelete, std::multiset<Call>& expected)
    {
        auto it = entries.find(id);
        if (it == entries.end())
            return false;
        auto& list = it->second;
        auto found = std::find_if(list.begin(), list.end(), [type](Thing* t) { return t->type == type; });
        if (found == list.end())
            return false;
        Thing* thing = *found;
        list.erase(found);
        if (list.empty())
            entries.erase(it);
        // Without the delete function no call is expected and the children stay.
        if (!skipDelete)
            RemoveEntries({thing}, 0, expected);
        return true;
    }

    void DeleteRow(int row, std::multiset<Call>& expected)
    {
        std::vector<Thing*> removed;
        for (auto it = entries.begin(); it != entries.end();) {
            if (ClientIndexOfId(it->first) == row) {
                removed.insert(removed.end(), it->second.begin(), it->second.end());
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        // Children are in their parent's row and so have left the map already; they count once, as
        // entries of the row.
        RemoveEntries(removed, 0, expected);
    }

    std::int32_t RowCount(int row) const
    {
        std::int32_t count = 0;
        for (const auto& [id, list] : entries)
            if (ClientIndexOfId(id) == row)
                count += static_cast<std::int32_t>(list.size());
        return count;
    }

    bool Used(std::uint32_t id) const { return entries.count(id) != 0; }
};

// The free-range search exactly as the table's walk defines it, over the plain id search.
void ReferenceFreeIdRange(int row, bool internalHalf, std::uint32_t& firstOut, std::uint32_t& lastOut)
{
    // Signed 64-bit values let last fall below first without wrapping round.
    std::int64_t first = std::int64_t{row} << 22;
    if (internalHalf)
        first |= row == 0 ? 32 : ServerInternalIdBit;
    std::int64_t last = first | ResourceIdMask;
    std::uint32_t hint = 0;
    // Reads the real buckets, because the range found depends on the order in which used ids come
    // up, and the model's map has another order.
    const ResourceRow& table = clientTable[row];
    for (std::int32_t b = 0; b < table.bucketCount; ++b) {
        for (ResourceEntry* entry = table.buckets[b]; entry; entry = entry->next) {
            const std::int64_t id = entry->id;
            if (id < first || id > last)
                continue;
            // A used id splits the range, and the longer side is kept if it has a free id. In 100
            // to 200, id 120 leaves 80 above and 20 below, so 121 to 200 is searched; if that is
            // full, last becomes 119. A tie goes to the lower side.
            if (last - id > id - first) {
                hint = FindUnusedId(row, static_cast<std::uint32_t>(id + 1), static_cast<std::uint32_t>(last), hint);
                if (hint != 0)
                    first = id + 1;
                else
                    last = id - 1;
            } else {
                // When id equals first there is nothing below it; the 0 then moves first past it.
                hint = id > first ? FindUnusedId(row, static_cast<std::uint32_t>(first),
                                                 static_cast<std::uint32_t>(id - 1), hint)
                                  : 0;
                if (hint != 0)
                    last = id - 1;
                else
                    first = id + 1;
            }
        }
    }
    if (last < first)
        first = last = 0;
    firstOut = static_cast<std::uint32_t>(first);
    lastOut = static_cast<std::uint32_t>(last);
}

class ResourceModel : public testing::Test {
protected:
    ServerState state;
    Model model;
    // A fixed seed, so a failing step comes up again on the next run with the same standard
    // library.
    std::mt19937 random{20240611};
    const std::vector<int> rows{0, 3, 9, 127};

    void SetUp() override
    {
        model.leafType = NewResourceType(RecordingDelete);
        model.parentType = NewResourceType(ParentDelete);
        model.extraClass = NewResourceClass();
        model.extraType = NewResourceType(RecordingDelete) | model.extraClass;
        // Zero must not be a real type, since 0 as a skip type means that nothing is skipped.
        ASSERT_NE(model.leafType, 0u);
        ASSERT_NE(model.parentType, 0u);
        ASSERT_NE(model.extraClass, 0u);
        for (int row : rows) {
            if (row != 0)
                state.AddClient(row);
            ResetRowModel(row);
        }
        // The root window is the server client's first resource, outside the model.
        model.nextFake[0] = state.RootId() + 1;
    }

    // Needed again after a client's table is freed and made anew, because its ids then start over.
    void ResetRowModel(int row)
    {
        const std::uint32_t base = static_cast<std::uint32_t>(row) << 22;
        model.expectedId[row] = base;
        model.nextFake[row] = base | (row == 0 ? 32 : ServerInternalIdBit);
    }

    int Pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); }

    std::uint32_t RandomId(int row)
    {
        const std::uint32_t base = static_cast<std::uint32_t>(row) << 22;
        if (row == 0)  // the server client makes only internal ids
            return 40 + static_cast<std::uint32_t>(Pick(2000));
        // Internal ids come from the low end, where FakeClientID starts too, so the two sources
        // meet on the same ids.
        if (Pick(8) == 0)
            return base | ServerInternalIdBit | static_cast<std::uint32_t>(Pick(40));
        return base | static_cast<std::uint32_t>(1 + Pick(2000));
    }

    std::uint32_t IdInSameChain(int row, std::uint32_t other, std::uint32_t fallback)
    {
        const int bucket = HashResourceId(row, other);
        // The limit ends the search when no id shares the bucket. The fallback may then be the
        // very id in other, which the caller must check.
        for (int tries = 0; tries < 4000; ++tries) {
            const std::uint32_t id = RandomId(row);
            if (id != other && HashResourceId(row, id) == bucket)
                return id;
        }
        return fallback;
    }

    std::uint32_t RandomType()
    {
        const int choice = Pick(10);
        return choice < 5 ? model.leafType : choice < 7 ? model.parentType : model.extraType;
    }

    std::uint32_t ModelId(std::uint32_t fallback)
    {
        // An empty model is tested for first, as Pick needs a bound of at least 1. Otherwise nine
        // in ten results are ids in use, from any row; the caller's row decides only the fallback.
        if (model.entries.empty() || Pick(10) == 0)
            return fallback;
        auto it = model.entries.begin();
        std::advance(it, Pick(static_cast<int>(model.entries.size())));
        return it->first;
    }

    void CheckCalls(const std::multiset<Call>& expected)
    {
        EXPECT_EQ(calls, expected);
        calls.clear();
    }

    void CheckId(std::uint32_t id)
    {
        SCOPED_TRACE(testing::Message() << "id " << std::hex << id);
        const auto it = model.entries.find(id);
        const Thing* newest = it == model.entries.end() ? nullptr : it->second.front();
        EXPECT_EQ(LookupResourceByClass(id, AnyResourceClass), newest);
        for (std::uint32_t type : {model.leafType, model.parentType, model.extraType})
            EXPECT_EQ(LookupResourceByType(id, type), model.Find(id, type));
        EXPECT_EQ(LookupResourceByClass(id, model.extraClass), model.Find(id, model.extraType));
        const int row = ClientIndexOfId(id);
        // Only an ordinary id in use leads back to a client; the server's row and internal ids do
        // not.
        const bool owned = newest != nullptr && row != 0 && !(id & ServerInternalIdBit);
        EXPECT_EQ(LookupClientById(id), owned ? clientSlots[row] : nullptr);
    }

    void CheckRows()
    {
        for (int row : rows)
            EXPECT_EQ(clientTable[row].elements, model.RowCount(row) + (row == 0 ? 1 : 0)) << "row " << row;
    }

    void CheckFreeIds(int row)
    {
        for (bool internalHalf : {false, true}) {
            if (row == 0 && !internalHalf)
                continue;
            // The pairs start out different, so results that were never written do not compare
            // equal by chance.
            std::uint32_t first = 1, last = 1, expectedFirst = 2, expectedLast = 2;
            FindFreeIdRange(row, internalHalf, &first, &last);
            ReferenceFreeIdRange(row, internalHalf, expectedFirst, expectedLast);
            EXPECT_EQ(first, expectedFirst) << "row " << row << " internal " << internalHalf;
            EXPECT_EQ(last, expectedLast) << "row " << row << " internal " << internalHalf;
            // The range must hold no used id; looking at its first 2000 ids bounds the work, and 0
            // for first means there is no range.
            for (std::uint32_t id = first; first != 0 && id <= last && id - first < 2000; ++id)
                EXPECT_FALSE(model.Used(id)) << std::hex << id;
        }
        if (row == 0)
            return;
        ClientRecord* client = clientSlots[row];
        std::vector<std::uint32_t> ids(50);
        const int stored = CollectFreeIds(client, 50, ids.data());
        std::vector<std::uint32_t> expected;
        for (std::uint32_t id = client->idBase; expected.size() < 50; ++id)
            if (!model.Used(id))
                expected.push_back(id);
        // Comes before the comparison, as a short count would leave zeros at the end of ids.
        ASSERT_EQ(stored, 50);
        EXPECT_EQ(ids, expected);
    }
};

TEST_F(ResourceModel, RandomOperationsAgreeWithTheModel)
{
    for (int step = 0; step < 30000; ++step) {
        SCOPED_TRACE(step);
        const int row = rows[Pick(static_cast<int>(rows.size()))];
        std::multiset<Call> expected;
        // In a hundred steps, on average: 45 adds, 7 deletes of a whole id, 12 of one type, 24
        // look-ups, 6 internal ids, 4 legality checks, 1 free-range check and 1 client whose
        // resources all go.
        const int operation = Pick(100);
        if (operation < 45) {
            std::uint32_t id = RandomId(row);
            const std::uint32_t type = RandomType();
            // A parent of the same row may take the new entry as a child; often one from its
            // own hash chain, so that freeing the child changes the chain being walked.
            Thing* parent = nullptr;
            if (Pick(2) == 0) {
                const std::uint32_t parentId = ModelId(0);
                if (ClientIndexOfId(parentId) == row)
                    parent = model.Find(parentId, model.parentType);
                if (parent != nullptr && Pick(2) == 0)
                    id = IdInSameChain(row, parentId, id);
                // The id may have come out as the parent's own, and a parent must not list itself.
                if (parent != nullptr && parent->id == id)
                    parent = nullptr;
            }
            // Keeps at most one entry for an id and type, so a typed look-up has one answer.
            if (model.Find(id, type) != nullptr)
                continue;
            Thing* thing = model.Add(id, type);
            ASSERT_TRUE(AddResource(id, type, thing));
            if (parent != nullptr)
                parent->children.push_back(id);
        } else if (operation < 52) {
            const std::uint32_t id = ModelId(RandomId(row));
            if (!model.Used(id))
                continue;  // absent ids are the subject of their own test
            const std::uint32_t skips[] = {0, model.leafType, model.parentType, model.extraType};
            const std::uint32_t skip = skips[Pick(4)];
            model.DeleteAll(id, skip, expected);
            DeleteResource(id, skip);
            CheckCalls(expected);
        } else if (operation < 64) {
            const std::uint32_t id = ModelId(RandomId(row));
            const std::uint32_t type = RandomType();
            const bool skipDelete = Pick(4) == 0;
            const bool present = model.DeleteOne(id, type, skipDelete, expected);
            DeleteResourceOfType(id, type, skipDelete);
            // Expected to be 1 for an entry found, however many children its delete function frees
            // in turn.
            EXPECT_EQ(resourceDeleteCount, present ? 1 : 0);
            CheckCalls(expected);
        } else if (operation < 88) {
            CheckId(ModelId(RandomId(row)));
        } else if (operation < 94) {
            const std::uint32_t id = FakeClientID(row);
            EXPECT_EQ(id, model.nextFake[row]++);
            // RandomId may have put a leaf here already; FakeClientID moves on by one per call
            // either way.
            if (model.Find(id, model.leafType) == nullptr && Pick(2) == 0) {
                ASSERT_TRUE(AddResource(id, model.leafType, model.Add(id, model.leafType)));
            }
        } else if (operation < 98) {
            if (row == 0)
                continue;
            const std::uint32_t id = RandomId(row);
            // After adding 0xC00002 and 0xC00005 in row 3 and deleting the first, 0xC00002 is
            // legal again and 0xC00005 is not.
            const bool legal = !(id & ServerInternalIdBit) && (id >= model.expectedId[row] || !model.Used(id));
            EXPECT_EQ(IsLegalNewId(id, clientSlots[row]), legal) << std::hex << id;
        } else if (operation < 99) {
            CheckFreeIds(row);
        } else {
            if (row == 0)
                continue;
            model.DeleteRow(row, expected);
            FreeClientResources(clientSlots[row]);
            CheckCalls(expected);
            // The buckets went with the entries, so the row needs a new table before a later step
            // can add to it.
            EXPECT_EQ(clientTable[row].bucketCount, 0);
            ASSERT_TRUE(InitClientResourceTable(clientSlots[row]));
            ResetRowModel(row);
        }
        CheckRows();
        // Stops at the first bad step, since a model and table that disagree would make later
        // steps fail too.
        if (HasFailure())
            return;
    }
    for (const auto& [id, list] : model.entries)
        CheckId(id);
    for (int row : rows)
        CheckFreeIds(row);
    // The rows' calls are gathered in one set because DeleteAllResources empties them in a single
    // call. The root window adds nothing to calls, as it is not a Thing.
    std::multiset<Call> expected;
    for (int row : rows)
        model.DeleteRow(row, expected);
    DeleteAllResources();
    CheckCalls(expected);
}

}  // namespace
