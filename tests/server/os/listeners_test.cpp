// The listening sockets of a display: the port is 6000 plus the whole display number, and a
// number whose port does not exist is fatal.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "server/os/client_io.h"
#include "server/server_main.h"
#include "tests/support/server_process.h"

namespace {

TEST(Listeners, TwoDigitDisplayListensOnItsPortAndCloses)
{
    ovx::test::DisplayReservation display;
    ASSERT_GE(display.Display(), 10);
    std::snprintf(displayName, DisplayNameSize, "%d", display.Display());
    OpenListeningSockets();
    EXPECT_GE(listenerSockets.count, 1u);
    EXPECT_EQ(allSockets.count, listenerSockets.count);
    EXPECT_NE(FindListenerBySocket(listenerSockets.sockets[0]), nullptr);
    ShutdownConnections();
    EXPECT_EQ(listenerSockets.count, 0u);
}

TEST(ListenersDeathTest, PortPastTheLastIsFatal)
{
    // 6000 + 59536 is 65536.
    std::snprintf(displayName, DisplayNameSize, "59536");
    EXPECT_EXIT(OpenListeningSockets(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
