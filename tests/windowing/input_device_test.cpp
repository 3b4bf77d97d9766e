// Devices, their classes and the keyboard map operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/os/memory.h"
#include "windowing/input_device.h"

namespace {

class InputDevices : public ::testing::Test {
protected:
    // The device list is global, so each test has to close its devices, or the next one would
    // start with some ids and places already taken.
    void TearDown() override { CloseAllInputDevices(); }
};

// A device procedure that reports success for every request, so devices can be created and started
// without hardware.
int Succeeds(InputDevice*, int)
{
    return 0;
}

// Builds one row of the given width per key code, both ends included, and numbers the words from
// 0x1000. DeviceMap(8, 10, 4) has 12 words, and the row of key 9 starts with 0x1004, so a moved
// word shows. The caller frees the array with xfree.
KeySymsRecord DeviceMap(std::uint8_t min, std::uint8_t max, int width)
{
    KeySymsRecord map{nullptr, min, max, width};
    const std::size_t words = static_cast<std::size_t>(max - min + 1) * static_cast<std::size_t>(width);
    map.map = static_cast<std::uint32_t*>(xallocZeroed(words * sizeof(std::uint32_t)));
    for (std::size_t i = 0; i < words; ++i)
        map.map[i] = 0x1000 + static_cast<std::uint32_t>(i);
    return map;
}

TEST(KeySymMerge, NarrowerRowsArePaddedAndWiderRowsWidenTheMap)
{
    struct Case {
        int sourceWidth;
        int resultWidth;
        // The device row of key code 9 after merging one source row {1, 2, ...} there.
        std::vector<std::uint32_t> row9;
        // The untouched device row of key code 8 afterwards.
        std::vector<std::uint32_t> row8;
    };
    const Case cases[] = {
        {2, 4, {1, 2, 0, 0}, {0x1000, 0x1001, 0x1002, 0x1003}},
        {4, 4, {1, 2, 3, 4}, {0x1000, 0x1001, 0x1002, 0x1003}},
        {5, 5, {1, 2, 3, 4, 5}, {0x1000, 0x1001, 0x1002, 0x1003, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceWidth);
        KeySymsRecord device = DeviceMap(8, 10, 4);
        std::vector<std::uint32_t> sourceRow;
        for (int i = 1; i <= c.sourceWidth; ++i)
            sourceRow.push_back(static_cast<std::uint32_t>(i));
        // The source covers key 9 alone, between two other rows of the device, so a wrong row
        // offset would damage a neighbour.
        const KeySymsRecord source{sourceRow.data(), 9, 9, c.sourceWidth};
        ASSERT_TRUE(MergeKeySymMap(&device, &source));
        // The result has the wider of the two widths. A source of 2 fills up with zeros; a source
        // of 5 makes every device row one word longer, also those it does not name.
        ASSERT_EQ(device.mapWidth, c.resultWidth);
        EXPECT_EQ(std::vector<std::uint32_t>(device.map, device.map + c.resultWidth), c.row8);
        EXPECT_EQ(std::vector<std::uint32_t>(device.map + c.resultWidth, device.map + 2 * c.resultWidth), c.row9);
        xfree(device.map);
    }
}

TEST_F(InputDevices, ModifierTableLeavesOutKeyCodesBelowEight)
{
    InputDevice* keyboard = NewInputDevice(Succeeds, true);
    ASSERT_NE(keyboard, nullptr);
    std::uint32_t keySyms[248] = {};
    const KeySymsRecord map{keySyms, 8, 255, 1};
    std::uint8_t modifiers[256] = {};
    modifiers[3] = 0x01;  // never a key
    modifiers[62] = 0x01;
    modifiers[50] = 0x01;
    modifiers[37] = 0x04;
    ASSERT_TRUE(AddKeyClass(keyboard, &map, modifiers));
    const KeyState* keys = keyboard->keys;
    // Two keys share modifier 0, so each of the 8 modifiers gets 2 places, 16 bytes in all. Keys
    // stand in ascending order: 50 and 62 at index 0, and 37 for bit 0x04 at index 2 x 2 = 4.
    // Counting key 3 would have made the rows 3 wide.
    ASSERT_EQ(keys->maxKeysPerModifier, 2);
    const std::vector<std::uint8_t> table(keys->modifierKeyMap, keys->modifierKeyMap + 16);
    EXPECT_EQ(table, (std::vector<std::uint8_t>{50, 62, 0, 0, 37, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DeviceMaps, OutOfRangeAndRepeatedEntries)
{
    struct Case {
        std::vector<std::uint8_t> map;
        int low;
        int high;
        bool invalid;
        int bad;
    };
    // Zero may repeat and may lie below the lower limit, as the second case shows. Other values
    // must be in range and occur once, in any order; the first offender is reported.
    const Case cases[] = {
        {{1, 2, 2}, 1, 255, true, 2},
        {{0, 0, 3}, 1, 255, false, 0},
        {{1, 6}, 1, 5, true, 6},
        {{3, 1, 2}, 1, 3, false, 0},
    };
    for (const Case& c : cases) {
        int bad = 0;
        EXPECT_EQ(DeviceMapInvalid(c.map.data(), static_cast<int>(c.map.size()), c.low, c.high, &bad), c.invalid);
        if (c.invalid) {
            EXPECT_EQ(bad, c.bad);
        }
    }
}

TEST_F(InputDevices, NineDevicesAtMostAndTheCoreDevicesMustStart)
{
    for (int i = 0; i < MaxInputDevices; ++i) {
        InputDevice* device = NewInputDevice(Succeeds, i < 2);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->id, i);
    }
    EXPECT_EQ(NewInputDevice(Succeeds, true), nullptr);
    // The two newest devices are at the head of the off list; the first two created start.
    EXPECT_EQ(StartInputDevices(), 17);
    InputDevice* first = inputDevices.active;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    // Starting succeeds only once both core devices are named, and they must be taken from the
    // active list, which the call above has filled.
    MakeCorePointer(first);
    MakeCoreKeyboard(first->next);
    EXPECT_EQ(StartInputDevices(), 0);
}

// The control procedure is a plain function and cannot capture anything, so it records into
// globals, and a test resets the counter before use.
int keyboardControlCalls = 0;
KeyboardControl seenControl{};

void RecordControl(InputDevice*, KeyboardControl* control)
{
    ++keyboardControlCalls;
    seenControl = *control;
}

TEST_F(InputDevices, TheControlProcedureSeesTheDefaultOnceAndDownKeysAreChecked)
{
    InputDevice* keyboard = NewInputDevice(Succeeds, true);
    std::uint32_t keySyms[248] = {};
    const KeySymsRecord map{keySyms, 8, 255, 1};
    keyboardControlCalls = 0;
    ASSERT_TRUE(SetupCoreKeyboard(keyboard, &map, nullptr, nullptr, RecordControl));
    EXPECT_EQ(keyboardControlCalls, 1);
    EXPECT_EQ(seenControl.bellPitch, 400);
    EXPECT_EQ(seenControl.bell, 50);
    EXPECT_EQ(keyboard->focus->window, FocusPointerRoot);

    // Row 0 of A holds keys 50 and 62; only 50 is down.
    const std::uint8_t a[8] = {50, 62};
    const std::uint8_t withoutUpKey[8] = {50};
    const std::uint8_t withoutDownKey[8] = {62};
    // The down keys form a bit set: key 50 is bit 2 of byte 6. Setting it directly marks the key
    // as held without sending an event.
    keyboard->keys->down[50 / 8] |= 1u << (50 % 8);
    // A new modifier map may drop key 62, which is up, but not key 50 while it is held down.
    EXPECT_TRUE(DownModifiersUnchanged(keyboard, a, 1, withoutUpKey, 1));
    EXPECT_FALSE(DownModifiersUnchanged(keyboard, a, 1, withoutDownKey, 1));
}

}  // namespace
