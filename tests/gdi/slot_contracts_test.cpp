/*
 * Brings up a device generation and runs the shared slot checks on its screen: in four pixel
 * formats for required slots left unfilled, then with default options to see that a slot emptied
 * on purpose is reported by name.
 */
#include <gtest/gtest.h>

#include "tests/gdi/device_generation.h"
#include "tests/server/slot_contract_checks.h"

namespace {

// Every table the program's device layer fills keeps its contract, in each display format.
TEST(DeviceSlotContracts, EveryRequiredSlotIsFilledInEachFormat)
{
    using win32::desktop::PixelFormat;
    for (const PixelFormat format : {PixelFormat::Mono, PixelFormat::Pal8, PixelFormat::Rgb565, PixelFormat::Xrgb32}) {
        SCOPED_TRACE(static_cast<int>(format));
        gditest::DeviceOptions options;
        options.format = format;
        gditest::DeviceGeneration generation(options);
        // Stops on a failed start, before the screen is handed to the checks.
        ASSERT_TRUE(generation.Ok());
        slotcheck::ExpectEveryRequiredSlotFilled(generation.Screen());
    }
}

TEST(DeviceSlotContracts, AnEmptiedRequiredSlotIsNamedWithItsTable)
{
    gditest::DeviceGeneration generation;
    ASSERT_TRUE(generation.Ok());
    slotcheck::ExpectEachEmptiedSlotNamed(generation.Screen());
}

}  // namespace
