#include "win32/desktop/framebuffer.h"

#include "win32/desktop/display_profile.h"

namespace win32::desktop {

namespace {

struct FramebufferState {
    Surface surface;
    SystemPalette palette;
    bool made = false;
};

FramebufferState& State()
{
    static FramebufferState state;
    return state;
}

void ResetSystemPalette(SystemPalette& palette)
{
    palette.entries.fill(PaletteColor{0, 0, 0, 0});
    const auto& statics = StaticColors();
    for (int i = 0; i < kStaticColorsPerEnd; ++i) {
        palette.entries[i] = statics[i];
        palette.entries[kSystemPaletteSize - kStaticColorsPerEnd + i] = statics[kStaticColorsPerEnd + i];
    }
    palette.use = 1;
    ++palette.serial;
}

FramebufferState& MadeState()
{
    FramebufferState& state = State();
    if (!state.made) {
        const DisplayProfile& profile = CurrentProfile();
        // A display too large for memory leaves the surface empty: the screen's device
        // contexts then cannot be made, and callers see the failure values.
        (void)state.surface.Allocate(profile.format, profile.width, profile.height);
        ResetSystemPalette(state.palette);
        state.made = true;
    }
    return state;
}

}  // namespace

const std::array<PaletteColor, 20>& StaticColors()
{
    static const std::array<PaletteColor, 20> colors = {{
        {0, 0, 0, 0},       {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
        {128, 0, 128, 0},   {0, 128, 128, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
        {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
        {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
    }};
    return colors;
}

Surface& Framebuffer()
{
    return MadeState().surface;
}

SystemPalette& TheSystemPalette()
{
    return MadeState().palette;
}

void ResetFramebuffer()
{
    FramebufferState& state = State();
    state.surface.Release();
    state.made = false;
}

Rgb DeviceToRgb(PixelFormat format, std::uint32_t pixel)
{
    switch (format) {
    case PixelFormat::Mono:
        return pixel & 1 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    case PixelFormat::Pal8: {
        const PaletteColor& c = TheSystemPalette().entries[pixel & 0xFF];
        return {c.red, c.green, c.blue};
    }
    default: {
        const ChannelLayout ch = ChannelsOf(format);
        return {WidenChannel((pixel & ch.redMask) >> ch.redShift, ch.redBits),
                WidenChannel((pixel & ch.greenMask) >> ch.greenShift, ch.greenBits),
                WidenChannel((pixel & ch.blueMask) >> ch.blueShift, ch.blueBits)};
    }
    }
}

std::vector<std::uint32_t> SnapshotDevice(const Surface& surface)
{
    std::vector<std::uint32_t> out(static_cast<std::size_t>(surface.Width()) * surface.Height());
    for (int y = 0; y < surface.Height(); ++y)
        surface.ReadRow(0, y, surface.Width(), out.data() + static_cast<std::size_t>(y) * surface.Width());
    return out;
}

std::vector<std::uint8_t> SnapshotRgb(const Surface& surface)
{
    const std::vector<std::uint32_t> device = SnapshotDevice(surface);
    std::vector<std::uint8_t> out(device.size() * 3);
    for (std::size_t i = 0; i < device.size(); ++i) {
        const Rgb c = DeviceToRgb(surface.Format(), device[i]);
        out[3 * i] = c.red;
        out[3 * i + 1] = c.green;
        out[3 * i + 2] = c.blue;
    }
    return out;
}

bool SaveScreenPng(const std::string& path)
{
    const Surface& screen = Framebuffer();
    return WritePng(path, screen.Width(), screen.Height(), SnapshotRgb(screen));
}

}  // namespace win32::desktop
