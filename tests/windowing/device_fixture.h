#pragma once

// The generation's core keyboard and pointer as the shell makes them (its built-in keymap),
// the sprite on the root, and the manual clock: device events are queued as the shell queues
// them and drained as the dispatch loop drains them.

#include <cstring>

#include "render/input/input_queue.h"
#include "server/os/wait.h"
#include "shell/event/input_devices.h"
#include "shell/event/mouse_input.h"
#include "tests/windowing/event_fixture.h"
#include "win32/base/clock.h"
#include "windowing/focus.h"
#include "windowing/sprite.h"
#include "windowing/window_map.h"

class DeviceFixture : public EventFixture {
protected:
    static constexpr int KeyRelease = 3;
    static constexpr int ButtonRelease = 5;
    static constexpr int FocusNoneId = 0;
    static constexpr int PointerRootId = 1;

    void SetUp() override
    {
        win32::SetPlatformClockMode(win32::ClockMode::Manual);
        win32::AdvancePlatformClock(100000);
        EventFixture::SetUp();
        ntfbInitInputDevices(0, nullptr);
        ASSERT_EQ(StartInputDevices(), 0);
        keyboard_ = CoreKeyboardDevice();
        pointer_ = CorePointerDevice();
        InitSpriteOnRoot(Root());
    }

    void TearDown() override
    {
        CloseAllInputDevices();
        SetPendingInputCheck(nullptr, nullptr);
        EventFixture::TearDown();
        win32::SetPlatformClockMode(win32::ClockMode::Real);
    }

    WindowNode* Mapped(WindowNode* parent, int x, int y, unsigned width, unsigned height, int owner = 1)
    {
        WindowNode* window = MakeWindow(owner, parent, x, y, width, height);
        if (window != nullptr) {
            EXPECT_EQ(dixMapWindow(window, clients_[owner]), 0);
        }
        return window;
    }

    // One device event queued at the clock's time, a millisecond after the last, and drained.
    static void Queue(int type, int detail)
    {
        win32::AdvancePlatformClock(1);
        std::uint8_t event[32] = {};
        event[0] = static_cast<std::uint8_t>(type);
        event[1] = static_cast<std::uint8_t>(detail);
        const std::uint32_t time = CurrentTimeMillis();
        std::memcpy(event + 4, &time, sizeof time);
        miQueueInputEvent(event);
        ProcessQueuedInput();
    }
    static void Press(int key) { Queue(KeyPress, key); }
    static void Release(int key) { Queue(KeyRelease, key); }
    static void PressButton(int button) { Queue(ButtonPress, button); }
    static void ReleaseButton(int button) { Queue(ButtonRelease, button); }

    // The pointer moved there on the desktop.
    static void MoveTo(int x, int y)
    {
        win32::AdvancePlatformClock(1);
        OnMouseMove(0, x, y);
        ProcessQueuedInput();
    }

    // As the SetInputFocus request sets it.
    int SetFocus(std::uint32_t id, int revertTo = RevertToNone, std::uint32_t time = 0)
    {
        return dixSetInputFocus(clients_[1], keyboard_, id, revertTo, time, false);
    }
    int SetFocus(const WindowNode* window, int revertTo = RevertToNone) { return SetFocus(Id(window), revertTo); }

    WindowNode* FocusWindow() const { return keyboard_->focus->window; }
    static std::uint32_t Id(const WindowNode* window) { return window->drawable.id; }

    InputDevice* keyboard_ = nullptr;
    InputDevice* pointer_ = nullptr;
};
