#pragma once

// The device layer's wire tests: a server program on a display profile of the platform, a
// libxcb connection to it, and the control channel's GDI figures and device snapshots.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/server_process.h"
#include "win32/desktop/framebuffer.h"

namespace gdiwire {

struct WireProfile {
    const char* name;
    const char* desktop;  // XSERVER_DESKTOP
    std::uint8_t depth, bitsPerPixel;
    std::uint32_t red, green, blue;  // of the TrueColor visual; 0 for the palette display
    std::uint8_t bitsPerRgb;
};

constexpr WireProfile Profiles[] = {
    {"xrgb32", "800x600,xrgb32", 24, 32, 0xFF0000, 0x00FF00, 0x0000FF, 8},
    {"pal8", "800x600,pal8", 8, 8, 0, 0, 0, 8},
    {"rgb565", "800x600,rgb565", 16, 16, 0xF800, 0x07E0, 0x001F, 6},
    {"rgb555", "800x600,rgb555", 16, 16, 0x7C00, 0x03E0, 0x001F, 5},
};

// The 1-bit display, apart: most device tests have no case for a display without colours.
constexpr WireProfile MonoProfile = {"mono", "800x600,mono", 1, 1, 0, 0, 0, 1};

// The desktop as RGB pixels, 0xRRGGBB.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline const WireProfile& ProfileNamed(const std::string& name)
{
    for (const WireProfile& profile : Profiles)
        if (name == profile.name)
            return profile;
    return Profiles[0];
}

class DeviceWire : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (connection != nullptr)
            xcb_disconnect(connection);
        if (server != nullptr && server->Running()) {
            const ovx::test::ExitStatus status = server->Stop();
            EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
        }
    }

    void Start(const WireProfile& profile, std::vector<std::pair<std::string, std::string>> configuration = {},
               std::vector<std::pair<std::string, std::string>> environment = {})
    {
        ovx::test::ServerProcessOptions options;
        options.configuration = {{"RootWindowWidth", "800"}, {"RootWindowHeight", "600"}, {"Color24Bit", "0"}};
        for (auto& entry : configuration)
            options.configuration.push_back(std::move(entry));
        options.environment = {{"XSERVER_DESKTOP", profile.desktop}};
        for (auto& entry : environment)
            options.environment.push_back(std::move(entry));
        server = std::make_unique<ovx::test::ServerProcess>(options);
        ASSERT_TRUE(server->Start()) << server->Failure();
        ASSERT_TRUE(Connect());
    }

    bool Connect()
    {
        xcb_auth_info_t noAuthorisation = {};
        const std::string display = "127.0.0.1:" + std::to_string(server->Display());
        connection = xcb_connect_to_display_with_auth_info(display.c_str(), &noAuthorisation, nullptr);
        return xcb_connection_has_error(connection) == 0;
    }

    const xcb_screen_t* Screen() const { return xcb_setup_roots_iterator(xcb_get_setup(connection)).data; }

    // The visual of the class at the depth, 0 when none.
    xcb_visualid_t VisualOf(std::uint8_t depth, std::uint8_t visualClass) const
    {
        for (auto d = xcb_screen_allowed_depths_iterator(Screen()); d.rem != 0; xcb_depth_next(&d)) {
            if (d.data->depth != depth)
                continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v))
                if (v.data->_class == visualClass)
                    return v.data->visual_id;
        }
        return 0;
    }

    std::vector<xcb_colormap_t> Installed()
    {
        xcb_list_installed_colormaps_reply_t* reply =
            xcb_list_installed_colormaps_reply(connection, xcb_list_installed_colormaps(connection, Screen()->root),
                                               nullptr);
        std::vector<xcb_colormap_t> maps;
        if (reply == nullptr)
            return maps;
        const xcb_colormap_t* ids = xcb_list_installed_colormaps_cmaps(reply);
        maps.assign(ids, ids + xcb_list_installed_colormaps_cmaps_length(reply));
        std::free(reply);
        return maps;
    }

    // The control channel's answer lines to a command ("ok" and "." taken off).
    std::vector<std::string> Control(const std::string& command) { return ovx::test::ControlLines(*server, command); }

    // "<kind> <name> <count>" lines of the gdi command, by "<kind> <name>".
    std::map<std::string, long long> GdiFigures()
    {
        std::map<std::string, long long> figures;
        for (const std::string& line : Control("gdi")) {
            std::istringstream words(line);
            std::string kind, name;
            long long count = 0;
            if (words >> kind >> name >> count)
                figures[kind + " " + name] = count;
        }
        return figures;
    }

    std::string TraceText() const
    {
        std::ifstream file(server->TraceFile());
        std::stringstream whole;
        whole << file.rdbuf();
        return whole.str();
    }

    // A round trip, so that everything sent before has been handled.
    void Sync() { std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)); }

    // The desktop's device pixels (`snapshot --device`), row by row; empty when none came.
    std::vector<std::uint32_t> DesktopPixels(int* width = nullptr, int* height = nullptr)
    {
        const std::string path = server->TemporaryDirectory() + "/desktop.snapshot";
        Control("snapshot " + path + " --device");
        std::ifstream file(path, std::ios::binary);
        int w = 0, h = 0;
        std::string format;
        file >> w >> h >> format;
        file.get();
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        file.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
        if (!file)
            pixels.clear();
        if (width != nullptr)
            *width = w;
        if (height != nullptr)
            *height = h;
        return pixels;
    }

    // The desktop as shown (`snapshot`), with the cursor drawn or without it.
    Picture Snapshot(bool withCursor)
    {
        const std::string path = server->TemporaryDirectory() + "/desktop.png";
        Control("snapshot " + path + (withCursor ? " cursor" : ""));
        Picture picture;
        std::vector<std::uint8_t> rgb;
        if (!win32::desktop::ReadPng(path, &picture.width, &picture.height, &rgb))
            return picture;
        picture.pixels.resize(rgb.size() / 3);
        for (std::size_t at = 0; at < picture.pixels.size(); ++at)
            picture.pixels[at] = static_cast<std::uint32_t>(rgb[3 * at]) << 16 |
                                 static_cast<std::uint32_t>(rgb[3 * at + 1]) << 8 | rgb[3 * at + 2];
        return picture;
    }

    // The main window's client origin on the desktop.
    void ClientOrigin(int* x, int* y)
    {
        *x = *y = 0;
        for (const std::string& line : Control("windows")) {
            const std::size_t at = line.find(" client=");
            if (line.find("class=\"PernockXserver\"") != std::string::npos && at != std::string::npos)
                std::sscanf(line.c_str() + at, " client=%d,%d", x, y);
        }
    }

    std::unique_ptr<ovx::test::ServerProcess> server;
    xcb_connection_t* connection = nullptr;
};

}  // namespace gdiwire
