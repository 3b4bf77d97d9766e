#pragma once

// The display the desktop pretends to have: its size, pixel format and the platform it reports.
// Read from XSERVER_DESKTOP ("<w>x<h>[,<format>]", format one of mono, pal8, rgb565, rgb555,
// rgb24, xrgb32; default 1280x1024,xrgb32) the first time anything asks, or chosen by a test
// with SelectDisplayProfile before the first GDI call.

#include "win32/desktop/surface.h"

#include <optional>
#include <string_view>

namespace win32::desktop {

struct DisplayProfile {
    int width = 1280;
    int height = 1024;
    PixelFormat format = PixelFormat::Xrgb32;
    int platformId = 2;  // 0 Win32s, 1 Windows 95, 2 Windows NT
    int dpi = 96;
};

// Parses "<w>x<h>[,<format>]"; sizes 1 to 32767. Nothing for anything else.
[[nodiscard]] std::optional<DisplayProfile> ParseDisplayProfile(std::string_view text);

// The profile in force. An unset or malformed XSERVER_DESKTOP gives the default.
[[nodiscard]] const DisplayProfile& CurrentProfile();

// Test hook: replaces the profile and makes the framebuffer and system palette anew for it.
void SelectDisplayProfile(const DisplayProfile& profile);

[[nodiscard]] const char* FormatName(PixelFormat format);

}  // namespace win32::desktop
