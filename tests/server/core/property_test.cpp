/*
 * Calls the property and selection request handlers directly with hand-built request bytes, then
 * checks return codes, hook counters, stored values and the bytes sent back. The fixture gives one
 * client one window; a test builds a request with Words or Change, and Run points the client at it
 * and calls the handler. What the handler writes passes through clientOutputProc into the shared
 * vector, which Run empties first, so a test sees only the latest request's bytes. The hook
 * counters are global too, but add up across requests until the next SetUp.
 */
#include "server/property.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/atom.h"
#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/reply.h"
#include "server/resource.h"
#include "server/selection.h"
#include "shell/property_hooks.h"
#include "tests/server/core/server_state.h"
#include "tests/support/client_output.h"
#include "windowing/window.h"

namespace {

std::vector<std::uint8_t> output;

// Appends, so that a reply sent in several writes ends up as one run of bytes, and returns count
// to report the whole write as taken.
int CollectOutput(ClientRecord*, std::int32_t count, const void* bytes)
{
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    output.insert(output.end(), first, first + count);
    return count;
}

constexpr std::uint32_t StringAtom = 31;
constexpr std::uint32_t PropertyChangeMask = 0x400000;
constexpr std::uint32_t IntegerAtom = 19;

// A window record of its own on the server client, with the properties on its optional
// record; it is taken off the resources before the state goes, so no window code runs.
class Properties : public testing::Test {
protected:
    void SetUp() override
    {
        InitAtomTable();
        client = state.AddClient(1);
        // The client owns the window and listens for its property changes.
        window = static_cast<WindowNode*>(xallocZeroed(sizeof(WindowNode)));
        window->drawable.kind = DrawableWindow;
        window->drawable.id = FakeClientID(client->index);
        window->eventMask = PropertyChangeMask;
        // Requests name the window by its id, so the handlers can reach it only once it is in the
        // resource table.
        ASSERT_TRUE(AddResource(window->drawable.id, ResourceTypeWindow, window));
        clientOutputProc = CollectOutput;
        output.clear();
        propertyHookCounts = {0, 0};
    }
    void TearDown() override
    {
        clientOutputProc = nullptr;
        // The last argument skips the type's delete function, so the window's memory is still
        // there for the lines below.
        DeleteResourceOfType(window->drawable.id, ResourceTypeWindow, true);
        // The properties hang on the optional record, so they go before it.
        RemoveAllWindowProperties(window);
        xfree(window->optional);
        xfree(window);
        ResetSelections();
        FreeAtomTable();
    }

    // The bytes move into a fixture member, so the pointer left in client->request stays valid
    // until the next Run. The length is in four-byte units and comes from the real size, not from
    // the header: 24 bytes give 6.
    int Run(int (*handler)(ClientRecord*), std::vector<std::uint8_t> bytes)
    {
        request = std::move(bytes);
        client->request = request.data();
        client->requestLength = static_cast<std::uint32_t>(request.size() / 4);
        output.clear();
        return handler(client);
    }

    // Lays out a request in the host's byte order: opcode, data byte, a 16-bit length in four-byte
    // units, then the words. Two words make 4 + 8 = 12 bytes, so the length field holds 3.
    std::vector<std::uint8_t> Words(std::uint8_t opcode, std::uint8_t data, const std::vector<std::uint32_t>& words)
    {
        std::vector<std::uint8_t> bytes(4 + 4 * words.size());
        bytes[0] = opcode;
        bytes[1] = data;
        const auto units = static_cast<std::uint16_t>(bytes.size() / 4);
        std::memcpy(bytes.data() + 2, &units, 2);
        std::memcpy(bytes.data() + 4, words.data(), 4 * words.size());
        return bytes;
    }

    int Change(std::uint8_t mode, std::uint32_t name, std::uint32_t type, std::uint8_t format, std::string data)
    {
        // Counted before the padding, which must not become part of the value: "abc" at format 8
        // counts 3 but takes 4 bytes.
        const auto count = static_cast<std::uint32_t>(data.size() / (format / 8));
        data.resize((data.size() + 3) / 4 * 4);
        std::vector<std::uint8_t> bytes = Words(18, mode, {window->drawable.id, name, type, format, count});
        bytes.insert(bytes.end(), data.begin(), data.end());
        const auto units = static_cast<std::uint16_t>(bytes.size() / 4);
        // Words wrote the length without the value, 6 units for its 24 bytes; with "abc" behind it
        // the field has to say 7.
        std::memcpy(bytes.data() + 2, &units, 2);
        return Run(HandleChangeProperty, bytes);
    }

    std::string Value(std::uint32_t name)
    {
        const WindowProperty* property = FindWindowProperty(window, name);
        if (property == nullptr)
            return "<none>";
        return std::string(static_cast<const char*>(property->data), property->size * (property->format / 8));
    }

    ServerState state;
    WindowNode* window = nullptr;
    ClientRecord* client = nullptr;
    std::vector<std::uint8_t> request;
};

TEST_F(Properties, EveryChangeDeletionAndRenameReachesItsHookOnce)
{
    const std::uint32_t p = FindOrCreateAtom("P", 1, true), q = FindOrCreateAtom("Q", 1, true);
    EXPECT_EQ(Change(PropModeReplace, p, StringAtom, 8, "abc"), 0);
    EXPECT_EQ(Change(PropModePrepend, p, StringAtom, 8, ""), 0);  // nothing changes, the hook still runs
    // An append has to match the type already stored; this one is refused and does not count as a
    // change.
    EXPECT_EQ(Change(PropModeAppend, p, IntegerAtom, 8, "x"), BadMatch);
    EXPECT_EQ(Change(PropModeReplace, q, StringAtom, 8, "q"), 0);
    EXPECT_EQ(propertyHookCounts.changed, 3);

    // Two names, delta 1.
    EXPECT_EQ(Run(HandleRotateProperties, Words(114, 0, {window->drawable.id, 2u | 1u << 16, p, q})), 0);
    // A rotation counts once for each property it renames: 3 + 2 = 5.
    EXPECT_EQ(propertyHookCounts.changed, 5);
    EXPECT_EQ(Value(p), "q");
    EXPECT_EQ(Value(q), "abc");

    // The atom R exists but the window has no such property: the request succeeds and the hook is
    // not called.
    EXPECT_EQ(Run(HandleDeleteProperty, Words(19, 0, {window->drawable.id, FindOrCreateAtom("R", 1, true)})), 0);
    EXPECT_EQ(propertyHookCounts.deleted, 0);
    EXPECT_EQ(Run(HandleDeleteProperty, Words(19, 0, {window->drawable.id, p})), 0);
    EXPECT_EQ(propertyHookCounts.deleted, 1);
    // Reading the whole value with delete set deletes it, through the same hook.
    EXPECT_EQ(Run(HandleGetProperty, Words(20, 1, {window->drawable.id, q, 0, 0, 1})), 0);
    // The request's last word asked for one four-byte unit, enough for the three bytes of "abc",
    // so nothing was left unread and the deletion went ahead.
    EXPECT_EQ(Value(q), "<none>");
    EXPECT_EQ(propertyHookCounts.deleted, 2);
    EXPECT_EQ(propertyHookCounts.changed, 5);
}

TEST_F(Properties, ChangesAndDeletionsAreReportedToTheWindow)
{
    const std::uint32_t p = FindOrCreateAtom("P", 1, true), q = FindOrCreateAtom("Q", 1, true);
    const std::uint32_t r = FindOrCreateAtom("R", 1, true);
    ASSERT_EQ(Change(PropModeReplace, p, StringAtom, 8, "p"), 0);
    ASSERT_EQ(Change(PropModeReplace, q, StringAtom, 8, "q"), 0);
    ASSERT_EQ(Change(PropModeReplace, r, StringAtom, 8, "r"), 0);
    const std::uint32_t id = window->drawable.id;
    // The word holds the number of names in its low half and the signed delta in its high half: -1
    // becomes 0xFFFF, giving 0xFFFF0003.
    const auto rotate = [&](std::int16_t delta) {
        return Words(114, 0, {id, 3u | static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta)) << 16, p, q, r});
    };
    const struct {
        const char* what;
        int (*handler)(ClientRecord*);
        std::vector<std::uint8_t> request;
        std::vector<std::pair<std::uint32_t, int>> events;  // atom, state
    } cases[] = {
        {"prepend of nothing",
         HandleChangeProperty,
         Words(18, PropModePrepend, {id, p, StringAtom, 8, 0}),
         {{p, PropertyNewValue}}},
        {"rotate by n", HandleRotateProperties, rotate(3), {}},
        {"rotate by 0", HandleRotateProperties, rotate(0), {}},
        {"rotate by -1",
         HandleRotateProperties,
         rotate(-1),
         {{p, PropertyNewValue}, {q, PropertyNewValue}, {r, PropertyNewValue}}},
        {"a repeated atom", HandleRotateProperties, Words(114, 0, {id, 3u | 1u << 16, p, q, p}), {}},
        {"delete of an absent name", HandleDeleteProperty, Words(19, 0, {id, StringAtom}), {}},
        {"a read that keeps the value", HandleGetProperty, Words(20, 1, {id, p, 0, 0, 0}), {}},
        {"a read that deletes", HandleGetProperty, Words(20, 1, {id, p, 0, 0, 1}), {{p, PropertyDelete}}},
        {"delete", HandleDeleteProperty, Words(19, 0, {id, q}), {{q, PropertyDelete}}},
    };
    // The cases run in order on one window and build on each other: P must last until the read
    // that deletes it, and Q until its own deletion.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)Run(c.handler, c.request);
        const std::vector<ovx::test::Event> events = ovx::test::EventsOfOutput(output);
        ASSERT_EQ(events.size(), c.events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            std::uint32_t windowId = 0, atom = 0;
            // An event carries its type in byte 0, the window at byte 4, the atom at byte 8 and
            // the state in byte 16.
            std::memcpy(&windowId, events[i].data() + 4, 4);
            std::memcpy(&atom, events[i].data() + 8, 4);
            EXPECT_EQ(events[i][0], PropertyNotify);
            EXPECT_EQ(windowId, id);
            EXPECT_EQ(atom, c.events[i].first);
            EXPECT_EQ(events[i][16], c.events[i].second);
        }
    }
    // Rotating by -1 moved P's value to R, Q's to P and R's to Q.
    EXPECT_EQ(Value(r), "p");
}

TEST_F(Properties, AClientOfTheOtherOrderGetsItemsInItsOrder)
{
    const std::uint32_t p = FindOrCreateAtom("P", 1, true);
    EXPECT_EQ(Change(PropModeReplace, p, IntegerAtom, 16, std::string("\x01\x02\x03\x04", 4)), 0);
    const std::uint32_t q = FindOrCreateAtom("Q", 1, true);
    EXPECT_EQ(Change(PropModeReplace, q, IntegerAtom, 32, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)), 0);
    // Run calls the native handler directly, so the request bytes stay in host order even now; the
    // flag matters only for what is sent back.
    client->swapped = true;
    // The reply itself goes through the reply swapper of its opcode; the items follow it.
    const struct {
        std::uint32_t name;
        std::string swapped;
    } cases[] = {
        {p, std::string("\x02\x01\x04\x03", 4)},
        {q, std::string("\x04\x03\x02\x01\x08\x07\x06\x05", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(HandleGetProperty, Words(20, 0, {window->drawable.id, c.name, 0, 0, 10})), 0);
        ASSERT_GE(output.size(), c.swapped.size());
        // Both values fill whole four-byte words, so no padding follows them and they are the very
        // end of the output.
        EXPECT_EQ(std::string(output.end() - static_cast<std::ptrdiff_t>(c.swapped.size()), output.end()), c.swapped);
    }
    // The swap must work on a copy; done in place, it would change the value for the next reader.
    EXPECT_EQ(Value(p), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(Properties, APropertyGrowsPastTheOptionalRecordAndBackInBothDirections)
{
    const std::uint32_t p = FindOrCreateAtom("P", 1, true);
    EXPECT_EQ(SetWindowProperty(window, p, StringAtom, 8, PropModeReplace, 2, "bc", false), 0);
    EXPECT_EQ(SetWindowProperty(window, p, StringAtom, 8, PropModePrepend, 1, "a", false), 0);
    EXPECT_EQ(SetWindowProperty(window, p, StringAtom, 8, PropModeAppend, 2, "de", false), 0);
    EXPECT_EQ(Value(p), "abcde");
    // Replacing with nothing keeps the property, now with no items and null data, which is not the
    // same as deleting it. The append further down has to start from that null data.
    EXPECT_EQ(SetWindowProperty(window, p, StringAtom, 8, PropModeReplace, 0, nullptr, false), 0);
    EXPECT_EQ(Value(p), "");
    EXPECT_EQ(FindWindowProperty(window, p)->data, nullptr);
    EXPECT_EQ(SetWindowProperty(window, p, StringAtom, 8, PropModeAppend, 1, "z", false), 0);
    EXPECT_EQ(Value(p), "z");
}

TEST_F(Properties, SelectionsLoseTheirOwnerWithTheWindowOrTheClient)
{
    // Asks through a request and takes the owner's window id from byte 8 of the reply; 0 means no
    // owner.
    const auto owner = [&](std::uint32_t selection) {
        EXPECT_EQ(Run(HandleGetSelectionOwner, Words(23, 0, {selection})), 0);
        std::uint32_t id = 0;
        std::memcpy(&id, output.data() + 8, 4);
        return id;
    };
    EXPECT_EQ(owner(1), 0u);
    EXPECT_EQ(Run(HandleSetSelectionOwner, Words(22, 0, {window->drawable.id, 1, 0})), 0);
    EXPECT_EQ(Run(HandleSetSelectionOwner, Words(22, 0, {window->drawable.id, 2, 0})), 0);
    EXPECT_EQ(owner(1), window->drawable.id);
    ClearSelectionsOfWindow(window);
    EXPECT_EQ(owner(1), 0u);
    EXPECT_EQ(owner(2), 0u);

    EXPECT_EQ(Run(HandleSetSelectionOwner, Words(22, 0, {window->drawable.id, 1, 0})), 0);
    ClearSelectionsOfClient(client);
    EXPECT_EQ(owner(1), 0u);
    // Taking selection 1 again reused its entry instead of adding a third.
    EXPECT_EQ(selectionCount, 2);  // entries stay for the generation
    // No atom has this number, and the client's error value must name the number that was refused.
    EXPECT_EQ(Run(HandleGetSelectionOwner, Words(23, 0, {0x7FFFFFF})), BadAtom);
    EXPECT_EQ(client->errorValue, 0x7FFFFFFu);
}

}  // namespace
