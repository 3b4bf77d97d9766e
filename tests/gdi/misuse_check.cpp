// Every test of the device layer ends with the platform never having read the bits of a
// bitmap still selected into a device context (real GDI forbids it).

#include <gtest/gtest.h>

#include "win32/gdi32/test_hooks.h"

namespace {

class NoSelectedBitmapReads : public ::testing::Environment {
public:
    void TearDown() override
    {
        EXPECT_EQ(win32::gdi::Misuse().selectedBitmapReads, 0u) << "GetDIBits read a bitmap selected into a context";
    }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new NoSelectedBitmapReads);

}  // namespace
