#pragma once

// A server started as users get it (the run configuration, a display and a run directory of
// its own), Debian's client programs against it, and the desktop it shows.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/support/background_client.h"
#include "tests/support/server_process.h"
#include "tests/support/temporary_directory.h"

namespace e2e {

using ovx::test::BackgroundClient;
using wire::RunClientTool;
using wire::ToolOutput;

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// A picture of the desktop: 0xRRGGBB a pixel, row-major.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Reads a PNG written by the desktop; false when it cannot.
[[nodiscard]] bool ReadPicture(const std::string& path, Picture* picture);

// The main window's client area on the desktop, from the control channel's window list.
[[nodiscard]] bool MainClientArea(const std::string& controlSocket, Area* area);

// deskctl on the control socket: its status and output.
ToolOutput Deskctl(const std::string& controlSocket, const std::string& arguments);

class EndToEnd : public ::testing::Test {
protected:
    void StartServer(std::vector<std::pair<std::string, std::string>> configuration = {});
    void TearDown() override;

    ToolOutput Tool(const std::string& commandLine) { return RunClientTool(server->Display(), commandLine); }
    std::string DisplayName() const { return "127.0.0.1:" + std::to_string(server->Display()); }
    // An xcb connection to the server, closed with the test.
    xcb_connection_t* Connect();
    // The top-level window whose WM_NAME is the name; 0 when none shows up within seconds.
    xcb_window_t WaitForTopLevel(const std::string& name);
    // The window's inside on the root.
    [[nodiscard]] bool InsideOnRoot(xcb_window_t window, Area* area);
    // A snapshot of the desktop without the cursor.
    [[nodiscard]] bool Snapshot(Picture* picture);
    // Snapshots until the condition holds of one (clients draw after their Expose), a few
    // seconds at most; the last one taken.
    Picture SnapshotWhen(const std::function<bool(const Picture&)>& condition);

    std::unique_ptr<ovx::test::ServerProcess> server;
    std::vector<xcb_connection_t*> connections;
};


}  // namespace e2e
