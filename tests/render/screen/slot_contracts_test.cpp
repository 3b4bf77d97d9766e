#include <gtest/gtest.h>

#include "tests/server/slot_contract_checks.h"
#include "tests/testdev/test_generation.h"

namespace {

// Every table the test device fills keeps the contract the program's device layer keeps.
TEST(TestDeviceSlotContracts, EveryRequiredSlotIsFilled)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    slotcheck::ExpectEveryRequiredSlotFilled(generation.Screen());
}

TEST(TestDeviceSlotContracts, AnEmptiedRequiredSlotIsNamedWithItsTable)
{
    testdev::Generation generation;
    ASSERT_TRUE(generation.Ok());
    slotcheck::ExpectEachEmptiedSlotNamed(generation.Screen());
}

}  // namespace
