#pragma once

// A server on the headless desktop, whose pointer, keys and buttons a test drives through the
// desktop's control channel (deskctl), in X coordinates of the server window.

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/wire/wire_fixture.h"
#include "tests/testdev/test_server/test_server.h"

namespace wire {

class DesktopInputTest : public WireTest {
protected:
    void StartTestServer(ovx::test::ServerProcessOptions options = testdev::TestServerOptions("rgb24"))
    {
        server = std::make_unique<ServerProcess>(std::move(options));
        ASSERT_TRUE(server->Start()) << server->Failure();
        ASSERT_TRUE(FindClientOrigin()) << "no main window in:\n" << Deskctl("windows");
    }

    // The server program itself, with these configuration keys and environment.
    void StartDesktopServer(std::vector<std::pair<std::string, std::string>> configuration = {},
                            std::vector<std::pair<std::string, std::string>> environment = {})
    {
        ASSERT_NO_FATAL_FAILURE(StartServer(std::move(configuration), std::move(environment)));
        ASSERT_TRUE(FindClientOrigin()) << "no main window in:\n" << Deskctl("windows");
    }

    std::string Deskctl(const std::string& arguments)
    {
        return RunClientTool(server->Display(), ovx::test::BuildPath("tools/deskctl/deskctl") + " -s " +
                                                    server->ControlSocket() + " " + arguments)
            .text;
    }

    // The pointer to X position x, y.
    void MoveMouse(int x, int y)
    {
        (void)Deskctl("mouse move " + std::to_string(originX + x) + " " + std::to_string(originY + y));
    }

    int OriginX() const { return originX; }
    int OriginY() const { return originY; }

private:
    // The desktop position of the server window's client area, where X position 0,0 is.
    bool FindClientOrigin()
    {
        std::istringstream lines(Deskctl("windows"));
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(" client=");
            if (line.find("class=\"PernockXserver\"") == std::string::npos || at == std::string::npos)
                continue;
            return std::sscanf(line.c_str() + at, " client=%d,%d", &originX, &originY) == 2;
        }
        return false;
    }

    int originX = 0;
    int originY = 0;
};

}  // namespace wire
