// SYNC inside a test process: the 64-bit sums and differences at their limits, and an
// alarm's client entry whose resource cannot be added, which answers BadAlloc and keeps the
// server going.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extensions/extension_init.h"
#include "extensions/sync_value.h"
#include "server/dispatch.h"
#include "server/extension.h"
#include "server/os/fatal_error.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "tests/support/client_output.h"
#include "tests/support/generation_clients.h"

namespace {

TEST(SyncValues, SumsAndDifferencesSayWhenTheyDoNotFit)
{
    struct Case {
        SyncValue a;
        SyncValue b;
        bool sumFits;
        bool differenceFits;
    };
    // The limits are not symmetric: -1 - MinSyncValue is exactly MaxSyncValue and fits, while 0 -
    // MinSyncValue is one more and does not. Likewise MaxSyncValue + MinSyncValue is -1, but their
    // difference is far out of range.
    const Case cases[] = {
        {MaxSyncValue, 1, false, true},
        {MaxSyncValue, -1, true, false},
        {MinSyncValue, -1, false, true},
        {MinSyncValue, 1, true, false},
        {-1, MinSyncValue, false, true},
        {0, MinSyncValue, true, false},
        {MaxSyncValue, MinSyncValue, true, false},
        {5, 10, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
        // A marker that none of the sums equals, so a write on overflow would show.
        SyncValue sum = 42;
        EXPECT_EQ(AddSyncValues(c.a, c.b, &sum), c.sumFits);
        if (!c.sumFits) {
            EXPECT_EQ(sum, 42) << "left alone";
        }
        SyncValue difference = 42;
        EXPECT_EQ(SubtractSyncValues(c.a, c.b, &difference), c.differenceFits);
    }
    // The high word carries the sign and the low word is plain bits: 0x80000000 with 0 is the
    // minimum, and all ones in both is -1.
    EXPECT_EQ(SyncValueOf(0x7FFFFFFF, 0xFFFFFFFF), MaxSyncValue);
    EXPECT_EQ(SyncValueOf(0x80000000, 0), MinSyncValue);
    EXPECT_EQ(SyncValueOf(0xFFFFFFFF, 0xFFFFFFFF), -1);
    EXPECT_EQ(SyncHighWord(-1), 0xFFFFFFFFu);
    EXPECT_EQ(SyncLowWord(SyncValueOf(3, 7)), 7u);
}

class SyncInProcess : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(generation.Install());
        ovx::test::CollectClientOutput();
        InitSyncExtension();
        for (int i = 0; i < extensionCount; ++i) {
            // Found by name, since the major opcode is given out at registration and Run() needs
            // it.
            if (std::strcmp(extensionList[i]->name, "SYNC") == 0)
                sync = extensionList[i];
        }
        ASSERT_NE(sync, nullptr);
        owner = generation.Add(1);
        other = generation.Add(2);
    }

    void TearDown() override
    {
        // A test that stopped at an assertion may have left a failure armed, so it is cleared
        // before the cleanup. Resources then go while the extension is still registered, and the
        // generation goes last.
        FailNthAllocation(0);
        DeleteAllResources();
        CloseAllExtensions();
        ovx::test::StopCollectingClientOutput();
        generation.Uninstall();
    }

    // Builds a request from its body words and calls the handler directly, so a protocol error
    // comes back as the return value. The length counts 4-byte units with the header: three words
    // make 4 units, 16 bytes.
    int Run(ClientRecord* client, int minor, std::vector<std::uint32_t> words)
    {
        request.assign((words.size() + 1) * 4, 0);
        request[0] = static_cast<std::uint8_t>(sync->majorOpcode);
        request[1] = static_cast<std::uint8_t>(minor);
        const auto units = static_cast<std::uint16_t>(words.size() + 1);
        std::memcpy(request.data() + 2, &units, 2);
        std::memcpy(request.data() + 4, words.data(), words.size() * 4);
        // The client keeps a pointer into the fixture's buffer, which stays good until the next
        // Run() refills it.
        client->request = request.data();
        client->requestLength = units;
        client->errorValue = 0;
        return requestTable[sync->majorOpcode](client);
    }

    ovx::test::GenerationClients generation;
    ExtensionRecord* sync = nullptr;
    ClientRecord* owner = nullptr;
    ClientRecord* other = nullptr;
    std::vector<std::uint8_t> request;
};

constexpr int CreateCounterMinor = 2;
constexpr int SetCounterMinor = 3;
constexpr int CreateAlarmMinor = 8;
constexpr int ChangeAlarmMinor = 9;
constexpr int DestroyAlarmMinor = 11;
// Bits of the alarm's value mask. The values follow the mask in rising bit order, so counter comes
// before value and value before events.
constexpr std::uint32_t CounterBit = 1;
constexpr std::uint32_t ValueBit = 4;
constexpr std::uint32_t EventsBit = 32;

TEST_F(SyncInProcess, AnAlarmClientWhoseResourceCannotBeAddedIsBadAllocAndNotListed)
{
    const std::uint32_t counter = owner->idBase | 1;
    const std::uint32_t alarm = owner->idBase | 2;
    ASSERT_EQ(Run(owner, CreateCounterMinor, {counter, 0, 0}), 0);
    // Mask 5 announces the counter and the value. The value is 64 bits, high word first, so 0 and
    // 10 set the alarm to wait for 10.
    ASSERT_EQ(Run(owner, CreateAlarmMinor, {alarm, CounterBit | ValueBit, counter, 0, 10}), 0);
    bool failed = false;
    // The entry, then the resource's own record: whichever of the allocations fails, the
    // answer is BadAlloc and nothing of the entry stays.
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        FailNthAllocation(nth);
        const int error = Run(other, ChangeAlarmMinor, {alarm, EventsBit, 1});
        // A failure no longer pending was used up by the request, so this round did hit an
        // allocation.
        const bool hit = !AllocationFailurePending();
        // Disarmed before anything else runs, or a leftover failure would strike the request in
        // the other branch.
        FailNthAllocation(0);
        if (hit) {
            EXPECT_EQ(error, BadAlloc);
            failed = true;
        } else {
            EXPECT_EQ(error, 0);
            // Gives the selection up again, so that the next round has to make the entry anew.
            ASSERT_EQ(Run(other, ChangeAlarmMinor, {alarm, EventsBit, 0}), 0);
        }
    }
    // Guards against a loop in which no allocation was hit, which would prove nothing.
    EXPECT_TRUE(failed);
    // The other client is not told; a selection that works still does.
    ovx::test::ClearClientOutput();
    // The counter goes from 0 to 20, past the 10 the alarm waits for, so it fires. The owner is
    // told as the alarm's creator; client 2 would get output only through an entry left by a
    // failed round.
    ASSERT_EQ(Run(owner, SetCounterMinor, {counter, 0, 20}), 0);
    EXPECT_TRUE(ovx::test::CollectedOutput()[2].empty());
    EXPECT_FALSE(ovx::test::CollectedOutput()[1].empty());
    ASSERT_EQ(Run(other, ChangeAlarmMinor, {alarm, EventsBit, 1}), 0);
    ovx::test::ClearClientOutput();
    ASSERT_EQ(Run(owner, DestroyAlarmMinor, {alarm}), 0);
    // One event is 32 bytes. A second entry for the same client, left from the rounds above, would
    // make it 64.
    EXPECT_EQ(ovx::test::CollectedOutput()[2].size(), 32u);
}

constexpr int SetPriorityMinor = 12;

TEST_F(SyncInProcess, AChangedPriorityEndsThePassAndAnUnchangedOneDoesNot)
{
    // Both are globals of the server, so what an earlier test left in them must not count here.
    dispatchFlags = 0;
    yieldNow = 0;
    // The id 0 stands for the requesting client itself, whose priority is already 0, so nothing
    // changes and the pass goes on.
    ASSERT_EQ(Run(owner, SetPriorityMinor, {0, 0}), 0);
    EXPECT_EQ(dispatchFlags & PriorityChanged, 0);
    EXPECT_EQ(yieldNow, 0);
    ASSERT_EQ(Run(owner, SetPriorityMinor, {0, 3}), 0);
    EXPECT_EQ(owner->priority, 3);
    EXPECT_NE(dispatchFlags & PriorityChanged, 0);
    EXPECT_NE(yieldNow, 0);
    // Cleared again, so that later tests in this process do not start with a pass marked as ended.
    dispatchFlags = 0;
    yieldNow = 0;
}

}  // namespace
