/*
 * Builds a small window tree with the pointer resting in A1 and gives tests short calls to make,
 * remove and inspect grabs. The passive helpers build a record with NewGrabRecord and either
 * install it or use it as a template for removal. The active helpers start a grab at once, the
 * pointer's through the device's activateGrab and the keyboard's through GrabCoreDevice.
 */
#pragma once

// Passive and active grabs made as the grab requests will make them, on a small tree: A
// (0,0 30x40) holds A1 (2,2 20x20); B (34,0 30x40); C (0,44 10x4) is left unmapped.

#include <cstdint>
#include <vector>

#include "server/protocol/errors.h"
#include "server/protocol/input.h"
#include "tests/windowing/device_fixture.h"
#include "windowing/frozen_input.h"
#include "windowing/grabs.h"

struct Point {
    int x, y;
};
// Each point lies in exactly one place. InA has x = 25, right of A1's edge at 22 but inside A's
// 30; InRoot has x = 32, in the gap between A and B, and y = 44, below both.
constexpr Point InA1{10, 10}, InA{25, 30}, InB{40, 20}, InRoot{32, 44};

class GrabFixture : public DeviceFixture {
protected:
    static constexpr std::uint32_t KeyMasks = KeyPressMask | KeyReleaseMask;
    static constexpr std::uint32_t ButtonMasks = ButtonPressMask | ButtonReleaseMask;

    void SetUp() override
    {
        // Has to run first, since the windows and the pointer move rely on what the base sets up.
        DeviceFixture::SetUp();
        a = Mapped(Root(), 0, 0, 30, 40);
        a1 = Mapped(a, 2, 2, 20, 20);
        b = Mapped(Root(), 34, 0, 30, 40);
        // Made without mapping, unlike the others, so tests have a window that is not viewable.
        c = MakeWindow(1, Root(), 0, 44, 10, 4);
        MoveTo(InA1.x, InA1.y);
        // Discards what the setup itself caused for clients 1 to 3, so a test sees only the events
        // of its own actions.
        for (int i = 1; i <= 3; ++i)
            (void)TakeEvents(i);
    }

    // GrabKey and UngrabKey, GrabButton and UngrabButton as their handlers will call the grab
    // functions; `detail` 0 is AnyKey or AnyButton.
    int GrabKey(int client, WindowNode* window, int key, std::uint16_t modifiers, int keyboardMode = GrabModeAsync,
                bool ownerEvents = false)
    {
        return InstallPassiveGrab(NewGrabRecord(client, keyboard_, window, KeyMasks, ownerEvents, keyboardMode,
                                                GrabModeAsync, keyboard_, modifiers, KeyPress, key, nullptr, nullptr));
    }
    bool UngrabKey(int client, WindowNode* window, int key, std::uint16_t modifiers)
    {
        return Ungrab(NewGrabRecord(client, keyboard_, window, 0, false, GrabModeAsync, GrabModeAsync, keyboard_,
                                    modifiers, KeyPress, key, nullptr, nullptr));
    }
    int GrabButton(int client, WindowNode* window, int button, std::uint16_t modifiers, WindowNode* confine = nullptr,
                   bool ownerEvents = false, int pointerMode = GrabModeAsync,
                   std::uint32_t mask = ButtonPressMask | ButtonReleaseMask)
    {
        // The keyboard mode comes before the pointer mode, so here the fixed async value is the
        // keyboard's; in GrabKey it is the pointer's. Modifiers are taken from the keyboard for
        // button grabs too.
        return InstallPassiveGrab(NewGrabRecord(client, pointer_, window, mask, ownerEvents, GrabModeAsync,
                                                pointerMode, keyboard_, modifiers, ButtonPress, button, confine,
                                                nullptr));
    }
    bool UngrabButton(int client, WindowNode* window, int button, std::uint16_t modifiers)
    {
        return Ungrab(NewGrabRecord(client, pointer_, window, 0, false, GrabModeAsync, GrabModeAsync, keyboard_,
                                    modifiers, ButtonPress, button, nullptr, nullptr));
    }
    // Consumes the template: it is freed whether or not a grab was removed, so callers must not
    // use it afterwards.
    static bool Ungrab(GrabEntry* grabTemplate)
    {
        const bool removed = RemovePassiveGrab(grabTemplate);
        FreeGrabRecord(grabTemplate);
        return removed;
    }

    // GrabPointer's activation, for a client that is allowed the grab.
    void GrabPointerActive(int client, WindowNode* window, int pointerMode, int keyboardMode,
                           std::uint32_t mask = ButtonMasks | PointerMotionMask, WindowNode* confine = nullptr)
    {
        // Zeroed first, so the fields not set below hold null or 0.
        GrabEntry grab{};
        grab.resourceId = clients_[client]->idBase;
        grab.device = pointer_;
        grab.window = window;
        // Synchronous mode has no flag of its own; it is expressed by leaving the async bit out.
        grab.flags = (pointerMode == GrabModeAsync ? GrabPointerAsync : 0) |
                     (keyboardMode == GrabModeAsync ? GrabKeyboardAsync : 0) | GrabDeviceIsCore;
        grab.eventMask = mask;
        grab.confineWindow = confine;
        pointer_->activateGrab(pointer_, &grab, ClockNow.months, ClockNow.milliseconds, false);
    }
    int GrabKeyboardActive(int client, WindowNode* window, int keyboardMode, int pointerMode)
    {
        // Starts at -1 so that a status that was not written stands out. The returned status is
        // the grab's outcome, separate from the error code checked here.
        int status = -1;
        EXPECT_EQ(GrabCoreDevice(clients_[client], keyboard_, keyboardMode, pointerMode, window->drawable.id, 0, 0,
                                 KeyMasks, &status),
                  Success);
        return status;
    }

    // The modifier state the next press sees.
    void SetModifiers(std::uint16_t state) { keyboard_->keys->state = state; }

    static int GrabClient(const InputDevice* device)
    {
        // Returns 0 when the device has no grab, which cannot be confused with the clients 1 to 3
        // used here.
        return device->grab != nullptr ? ClientIndexOfId(device->grab->resourceId) : 0;
    }
    static std::vector<GrabEntry*> PassiveGrabs(const WindowNode* window)
    {
        std::vector<GrabEntry*> grabs;
        // A window without optional data has no passive grabs. The pointers are in list order and
        // still belong to the window, so they go stale once a grab is removed.
        for (GrabEntry* g = window->optional != nullptr ? window->optional->passiveGrabs : nullptr; g != nullptr;
             g = g->next)
            grabs.push_back(g);
        return grabs;
    }

    WindowNode* a = nullptr;
    WindowNode* a1 = nullptr;
    WindowNode* b = nullptr;
    WindowNode* c = nullptr;
};
