// Key and button processing through the queue the shell fills: the key state with toggles,
// auto-repeat and modifiers, the button state with its map and button motion, and input that
// must be dropped rather than trusted.

#include <string>
#include <vector>

#include "shell/window_stack.h"
#include "tests/server/trace_capture.h"
#include "tests/windowing/device_fixture.h"

namespace {

constexpr std::uint32_t KeyMasks = 0x1 | 0x2;
constexpr std::uint32_t ButtonMasks = 0x4 | 0x8;
constexpr std::uint32_t Button1MotionMask = 0x100;
constexpr int CapsLock = 65;
constexpr int KeyA = 37;
constexpr int ShiftL = 49;
constexpr int ShiftR = 61;
constexpr std::uint16_t ShiftBit = 0x1;
constexpr std::uint16_t LockBit = 0x2;

// One device event as a client reads it: type, detail and state.
struct Seen {
    int type;
    int detail;
    int state;
    bool operator==(const Seen&) const = default;
};

std::string Describe(const std::vector<Seen>& events)
{
    std::string text;
    for (const Seen& s : events)
        text += std::to_string(s.type) + " detail " + std::to_string(s.detail) + " state " + std::to_string(s.state) +
                "\n";
    return text;
}

// Client 1 owns one window over the whole screen, which holds the pointer and the focus.
class InputDispatch : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        window_ = Mapped(Root(), 0, 0, 64, 48);
        MoveTo(10, 10);
        ASSERT_EQ(SetFocus(window_), 0);
        (void)TakeEvents(1);
    }

    std::vector<Seen> Events()
    {
        std::vector<Seen> seen;
        for (const Event& e : TakeEvents(1))
            seen.push_back({e[0], e[1], Card16(e.data(), 28)});
        return seen;
    }

    // As ChangeKeyboardControl hands the control to the keyboard's control procedure.
    void SetGlobalAutoRepeat(bool on)
    {
        KeyboardFeedback* feedback = keyboard_->keyboardFeedbacks;
        feedback->control.autoRepeat = on ? 1 : 0;
        feedback->controlProc(keyboard_, &feedback->control);
    }

    WindowNode* window_ = nullptr;
};

TEST_F(InputDispatch, CapsLockGivesOnePressAndItsReleaseAtTheSecondPhysicalRelease)
{
    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], KeyMasks), 0);
    TraceCapture trace;
    Press(CapsLock);
    Release(CapsLock);
    EXPECT_EQ(keyboard_->keys->state, LockBit);
    Press(KeyA);
    Release(KeyA);
    Press(CapsLock);
    EXPECT_EQ(keyboard_->keys->state, LockBit);
    Release(CapsLock);
    EXPECT_EQ(keyboard_->keys->state, 0);
    const std::vector<Seen> expected = {{KeyPress, CapsLock, 0},
                                        {KeyPress, KeyA, LockBit},
                                        {KeyRelease, KeyA, LockBit},
                                        {KeyRelease, CapsLock, LockBit}};
    const std::vector<Seen> seen = Events();
    EXPECT_EQ(seen, expected) << Describe(seen);
    EXPECT_EQ(trace.Text(), "Toggle key 65 down, status Off\nToggle key 65 up, status On\n"
                            "Toggle key 65 down, status On\nToggle key 65 up, status Off\n");
}

TEST_F(InputDispatch, AHeldKeyRepeatsAsReleaseAndPressPairsWhileAutoRepeatIsOn)
{
    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], KeyMasks), 0);
    Press(KeyA);
    Press(KeyA);
    Press(KeyA);
    EXPECT_EQ(Events(), (std::vector<Seen>{{KeyPress, KeyA, 0},
                                           {KeyRelease, KeyA, 0},
                                           {KeyPress, KeyA, 0},
                                           {KeyRelease, KeyA, 0},
                                           {KeyPress, KeyA, 0}}));
    SetGlobalAutoRepeat(false);
    Press(KeyA);
    EXPECT_TRUE(Events().empty());
    Release(KeyA);
    EXPECT_EQ(Events(), (std::vector<Seen>{{KeyRelease, KeyA, 0}}));
    // A modifier never repeats, whatever the control says.
    SetGlobalAutoRepeat(true);
    Press(ShiftL);
    Press(ShiftL);
    EXPECT_EQ(Events(), (std::vector<Seen>{{KeyPress, ShiftL, 0}}));
}

TEST_F(InputDispatch, ReleasingOneOfTwoShiftKeysKeepsShift)
{
    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], KeyMasks), 0);
    Press(ShiftL);
    Press(ShiftR);
    Release(ShiftL);
    Press(KeyA);
    Release(ShiftR);
    Release(KeyA);
    EXPECT_EQ(Events(), (std::vector<Seen>{{KeyPress, ShiftL, 0},
                                           {KeyPress, ShiftR, ShiftBit},
                                           {KeyRelease, ShiftL, ShiftBit},
                                           {KeyPress, KeyA, ShiftBit},
                                           {KeyRelease, ShiftR, ShiftBit},
                                           {KeyRelease, KeyA, 0}}));
    EXPECT_EQ(keyboard_->keys->modifierKeyCount[0], 0);
    // A release of a key that is not down is dropped.
    Release(KeyA);
    EXPECT_TRUE(Events().empty());
}

TEST_F(InputDispatch, ButtonStateFollowsTheMapAndButtonMotionWhileDown)
{
    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], Button1MotionMask), 0);
    MoveTo(12, 12);
    EXPECT_TRUE(Events().empty());
    PressButton(1);
    EXPECT_EQ(EventTypeMasks[MotionNotify], 0x2000u | 0x100u | 0x40u);
    MoveTo(14, 14);
    EXPECT_EQ(Events(), (std::vector<Seen>{{MotionNotify, 0, 0x100}}));
    ReleaseButton(1);
    EXPECT_EQ(EventTypeMasks[MotionNotify], 0x40u);
    MoveTo(16, 16);
    EXPECT_TRUE(Events().empty());

    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], ButtonMasks), 0);
    // A button mapped to 0 counts but delivers nothing.
    pointer_->buttons->map[2] = 0;
    PressButton(2);
    EXPECT_EQ(pointer_->buttons->buttonsDown, 1);
    ReleaseButton(2);
    EXPECT_EQ(pointer_->buttons->buttonsDown, 0);
    EXPECT_EQ(EventTypeMasks[MotionNotify], 0x40u);
    EXPECT_TRUE(Events().empty());
    // Swapped buttons carry the logical button and its state bit.
    pointer_->buttons->map[1] = 3;
    pointer_->buttons->map[3] = 1;
    PressButton(1);
    PressButton(3);
    ReleaseButton(1);
    ReleaseButton(3);
    EXPECT_EQ(Events(), (std::vector<Seen>{{ButtonPress, 3, 0},
                                           {ButtonPress, 1, 0x400},
                                           {ButtonRelease, 3, 0x500},
                                           {ButtonRelease, 1, 0x100}}));
}

TEST_F(InputDispatch, AReleaseWithoutItsPressIsDropped)
{
    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], ButtonMasks | 0x2000), 0);
    ReleaseButton(1);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(pointer_->buttons->buttonsDown, 0);
    EXPECT_EQ(pointer_->buttons->motionMask, 0u);
    MoveTo(20, 20);
    EXPECT_TRUE(Events().empty());
    // A press that repeats counts once, so its one release ends button motion.
    PressButton(1);
    PressButton(1);
    ReleaseButton(1);
    EXPECT_EQ(pointer_->buttons->buttonsDown, 0);
    EXPECT_EQ(EventTypeMasks[MotionNotify], 0x40u);
    EXPECT_EQ(Events(), (std::vector<Seen>{{ButtonPress, 1, 0}, {ButtonPress, 1, 0x100}, {ButtonRelease, 1, 0x100}}));
}

TEST_F(InputDispatch, AnUnknownEventTypeIsDroppedWithATraceLine)
{
    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], 0x3F7F), 0);
    TraceCapture trace;
    // As a client's fake input may hand them to the devices' input procedures.
    for (const auto& [device, type] :
         {std::pair{keyboard_, KeyPress | 0x80}, std::pair{keyboard_, 12}, std::pair{pointer_, int{KeyPress}}}) {
        std::uint8_t event[32] = {};
        event[0] = static_cast<std::uint8_t>(type);
        event[1] = KeyA;
        device->currentInput(event, device, 1);
    }
    Queue(ButtonPress, 1);
    EXPECT_EQ(Events(), (std::vector<Seen>{{ButtonPress, 1, 0}}));
    EXPECT_EQ(keyboard_->keys->down[KeyA / 8], 0);
    // The press that went through starts the automatic grab, which the shell traces.
    const std::string dropped = "Keyboard event of type 130 dropped\nKeyboard event of type 12 dropped\n"
                                "Pointer event of type 2 dropped\n";
    const std::string grabLine = std::string("GrabPointer:  ") + WindowNameForLog(window_) + ",";
    const std::string text = trace.Text();
    EXPECT_EQ(text.substr(0, dropped.size()), dropped);
    EXPECT_EQ(text.substr(dropped.size(), grabLine.size()), grabLine) << text;
}

// The grab procedures as the devices' grab code will set them; each end is recorded.
std::vector<InputDevice*> endedGrabs;

void EndGrab(InputDevice* device)
{
    endedGrabs.push_back(device);
    device->grab = nullptr;
}

// A grab a press activated ends with the release of its key, or of the last button down.
TEST_F(InputDispatch, AGrabFromAPressEndsWithTheReleaseThatUndoesIt)
{
    endedGrabs.clear();
    Press(ShiftL);
    Press(KeyA);
    // A grab of client 1 on the window that selects nothing; the recording end procedure
    // stands in for the devices' own.
    keyboard_->grabCopy = GrabEntry{};
    keyboard_->grabCopy.resourceId = clients_[1]->idBase;
    keyboard_->grabCopy.window = window_;
    pointer_->grabCopy = keyboard_->grabCopy;
    keyboard_->grab = &keyboard_->grabCopy;
    keyboard_->fromPassiveGrab = 1;
    keyboard_->activatingKey = KeyA;
    keyboard_->deactivateGrab = EndGrab;
    Release(ShiftL);
    EXPECT_TRUE(endedGrabs.empty());
    Release(KeyA);
    EXPECT_EQ(endedGrabs, (std::vector<InputDevice*>{keyboard_}));

    PressButton(1);
    PressButton(3);
    pointer_->grab = &pointer_->grabCopy;
    pointer_->fromPassiveGrab = 1;
    pointer_->deactivateGrab = EndGrab;
    ReleaseButton(1);
    EXPECT_EQ(endedGrabs.size(), 1u);
    ReleaseButton(3);
    EXPECT_EQ(endedGrabs, (std::vector<InputDevice*>{keyboard_, pointer_}));
}

// The shell's entries as its window procedure will call them: key messages by scan code (the
// extended flag in bit 24), buttons by X button.
TEST_F(InputDispatch, TheShellsKeyAndButtonEntriesQueueTheirEvents)
{
    ASSERT_EQ(SelectWindowEvents(window_, clients_[1], KeyMasks | ButtonMasks), 0);
    const auto lParam = [](int scanCode, bool extended) {
        return static_cast<std::int32_t>(1u | static_cast<std::uint32_t>(scanCode) << 16 | (extended ? 1u << 24 : 0u));
    };
    EXPECT_EQ(OnKeyDown(0x41, lParam(0x1E, false)), 0);
    EXPECT_EQ(OnKeyUp(0x41, lParam(0x1E, false)), 0);
    EXPECT_EQ(OnKeyDown(0x24, lParam(0x47, true)), 0);  // Home
    EXPECT_EQ(OnKeyUp(0x24, lParam(0x47, true)), 0);
    // The left Windows key (226) lies outside the map: nothing reaches X, press or release.
    EXPECT_EQ(OnKeyDown(0x5B, lParam(0x5B, true)), 0);
    EXPECT_EQ(OnKeyUp(0x5B, lParam(0x5B, true)), 0);
    generateButtonDownEvent(3);
    generateButtonUpEvent(3);
    ProcessQueuedInput();
    EXPECT_EQ(Events(), (std::vector<Seen>{{KeyPress, KeyA, 0},
                                           {KeyRelease, KeyA, 0},
                                           {KeyPress, 206, 0},
                                           {KeyRelease, 206, 0},
                                           {ButtonPress, 3, 0},
                                           {ButtonRelease, 3, 0x400}}));
}

TEST_F(InputDispatch, TheBuiltInKeymapMarksItsLockKeysAndRepeatsEveryOtherPlainKey)
{
    const auto has = [](const std::uint8_t* bits, int key) { return (bits[key / 8] >> (key % 8) & 1) != 0; };
    constexpr int NumLock = 204;
    for (int key = 8; key < 256; ++key) {
        SCOPED_TRACE(key);
        EXPECT_EQ(has(ToggleKeys, key), key == CapsLock || key == NumLock);
    }
    const KeyboardControl& control = keyboard_->keyboardFeedbacks->control;
    EXPECT_TRUE(has(control.autoRepeats, KeyA));
    EXPECT_TRUE(has(control.autoRepeats, 206));
    for (int key : {CapsLock, NumLock, ShiftL, ShiftR, 36, 63})
        EXPECT_FALSE(has(control.autoRepeats, key)) << key;
    // The control procedure keeps what auto-repeat reads, clamped as the bell needs it.
    KeyboardControl changed = control;
    changed.bellPitch = 5;
    changed.bellDuration = -3;
    changed.autoRepeat = 0;
    keyboard_->keyboardFeedbacks->controlProc(keyboard_, &changed);
    EXPECT_EQ(CurrentKeyboardControl.bellPitch, 32);
    EXPECT_EQ(CurrentKeyboardControl.bellDuration, 0);
    EXPECT_EQ(CurrentKeyboardControl.autoRepeat, 0);
}

}  // namespace
