/*
 * Builds raw input events, queues them, and turns what the queue hands back into plain values a
 * test can compare. MakeEvent and Decode must agree on the byte layout: type at 0, time at 4, x at
 * 20 and y at 22. A test calls Queue, drains the queue itself, then reads delivered, which Record
 * fills during the drain.
 */
#pragma once

// The input queue and the pointer layer on the test device, on the manual clock, with two
// devices whose input procedures record what they are handed.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "render/input/input_queue.h"
#include "tests/testdev/test_generation.h"
#include "win32/base/clock.h"
#include "windowing/input_device.h"

namespace inputtest {

using Event = std::array<std::uint8_t, InputEventBytes>;

inline Event MakeEvent(int type, std::uint32_t time, int x = 0, int y = 0)
{
    Event event{};
    event[0] = static_cast<std::uint8_t>(type);
    // Coordinates travel as signed 16-bit values, so x = 40000 would come back from Decode as
    // -25536.
    const auto rootX = static_cast<std::int16_t>(x);
    const auto rootY = static_cast<std::int16_t>(y);
    std::memcpy(event.data() + 4, &time, sizeof time);
    std::memcpy(event.data() + 20, &rootX, sizeof rootX);
    std::memcpy(event.data() + 22, &rootY, sizeof rootY);
    return event;
}

struct Delivered {
    const InputDevice* device;
    int type;
    std::uint32_t time;
    int x;
    int y;
};

inline Delivered Decode(const std::uint8_t* event, const InputDevice* device)
{
    std::uint32_t time;
    std::int16_t x;
    std::int16_t y;
    std::memcpy(&time, event + 4, sizeof time);
    std::memcpy(&x, event + 20, sizeof x);
    std::memcpy(&y, event + 22, sizeof y);
    return Delivered{device, event[0], time, x, y};
}

class InputFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        win32::SetPlatformClockMode(win32::ClockMode::Manual);
        // Far enough from the clock's start for times well before the queue's start.
        win32::AdvancePlatformClock(100000);
        generation = std::make_unique<testdev::Generation>();
        ASSERT_TRUE(generation->Ok());
        // Both are static and outlive a test, and onDelivery may still capture the previous test's
        // locals by reference.
        delivered.clear();
        onDelivery = nullptr;
        keyboard.currentInput = Record;
        pointer.currentInput = Record;
        ASSERT_TRUE(miInputQueueInit(&keyboard, &pointer));
        // Drops what the set-up logged, so a test sees only its own device calls.
        testdev::Device().log.clear();
    }
    void TearDown() override
    {
        generation.reset();
        SetPendingInputCheck(nullptr, nullptr);
        win32::SetPlatformClockMode(win32::ClockMode::Real);
    }

    static void Record(std::uint8_t* event, InputDevice* device, int count)
    {
        EXPECT_EQ(count, 1);
        delivered.push_back(Decode(event, device));
        // The event is already in delivered here, so a callback sees size() == 1 during the first
        // delivery. One that queues events needs such a condition, or each delivery would feed the
        // drain another.
        if (onDelivery)
            onDelivery();
    }
    static void Queue(const Event& event) { miQueueInputEvent(event.data()); }
    ScreenRecord* Screen() const { return generation->Screen(); }

    std::unique_ptr<testdev::Generation> generation;
    InputDevice keyboard{};
    InputDevice pointer{};
    static inline std::vector<Delivered> delivered;
    // Run after each delivery, inside the drain.
    static inline std::function<void()> onDelivery;
};

}  // namespace inputtest
