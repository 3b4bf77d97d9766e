// SHAPE starts only where the root is one desktop window (window mode 0), and only when it is
// switched on.

#include <gtest/gtest.h>

#include <cstring>

#include "server/extension.h"
#include "server/os/server_settings.h"
#include "shell/config.h"

namespace {

// Null when no extension of exactly this name is registered, which the test uses as its answer.
const ExtensionRecord* Registered(const char* name)
{
    for (int i = 0; i < extensionCount; ++i) {
        if (std::strcmp(extensionList[i]->name, name) == 0)
            return extensionList[i];
    }
    return nullptr;
}

class ShapeStart : public testing::Test {
protected:
    void SetUp() override
    {
        // The settings are globals of the whole test process, so they are put back for the tests
        // that follow.
        saved = ServerConfig;
        savedXTestDisabled = XTestDisabled;
    }
    void TearDown() override
    {
        // Needed when an assertion leaves the loop early, with that row's extensions still
        // registered.
        CloseAllExtensions();
        ServerConfig = saved;
        XTestDisabled = savedXTestDisabled;
    }

    decltype(ServerConfig) saved{};
    bool savedXTestDisabled = false;
};

TEST_F(ShapeStart, OnlyWindowModeZeroWithTheSwitchOnRegistersShape)
{
    struct Case {
        int windowMode;
        bool enabled;
        bool registered;
    };
    // Each condition fails on its own in some row: the mode in the second and third, the switch in
    // the last.
    const Case cases[] = {{0, true, true}, {1, true, false}, {2, true, false}, {0, false, false}};
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << row.windowMode << " enabled " << row.enabled);
        ServerConfig.WindowMode = row.windowMode;
        ServerConfig.EnableExtShape = row.enabled ? 1 : 0;
        // XTEST stays on in each row, because its opcode shows whether SHAPE took one.
        XTestDisabled = false;
        StartExtensions(0, nullptr);
        const ExtensionRecord* shape = Registered("SHAPE");
        EXPECT_EQ(shape != nullptr, row.registered);
        if (shape != nullptr) {
            // The first extension gets the first free numbers, opcode 128 and event 64. SHAPE has
            // a single event, so 65 is one past it.
            EXPECT_EQ(shape->majorOpcode, 128);
            EXPECT_EQ(shape->firstEvent, 64);
            EXPECT_EQ(shape->lastEvent, 65);
            EXPECT_EQ(shape->firstError, 0);
        }
        // XTEST comes next either way.
        ASSERT_NE(Registered("XTEST"), nullptr);
        // Opcodes are given out in order: 129 behind SHAPE, 128 when SHAPE is left out.
        EXPECT_EQ(Registered("XTEST")->majorOpcode, row.registered ? 129 : 128);
        // Empties the list, so that the next row's numbers start at 128 again.
        CloseAllExtensions();
    }
}

}  // namespace
