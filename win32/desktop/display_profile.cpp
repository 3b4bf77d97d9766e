#include "win32/desktop/display_profile.h"

#include "win32/desktop/framebuffer.h"

#include <charconv>
#include <cstdlib>

namespace win32::desktop {

namespace {

struct FormatNameEntry {
    std::string_view name;
    PixelFormat format;
};
constexpr FormatNameEntry kFormatNames[] = {
    {"mono", PixelFormat::Mono},     {"pal8", PixelFormat::Pal8},   {"rgb565", PixelFormat::Rgb565},
    {"rgb555", PixelFormat::Rgb555}, {"rgb24", PixelFormat::Rgb24}, {"xrgb32", PixelFormat::Xrgb32},
};

std::optional<int> ParseSize(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 32767)
        return std::nullopt;
    return value;
}

DisplayProfile& ProfileStorage()
{
    static DisplayProfile profile = [] {
        const char* setting = std::getenv("XSERVER_DESKTOP");
        if (setting != nullptr) {
            if (auto parsed = ParseDisplayProfile(setting))
                return *parsed;
        }
        return DisplayProfile{};
    }();
    return profile;
}

}  // namespace

const char* FormatName(PixelFormat format)
{
    for (const auto& entry : kFormatNames)
        if (entry.format == format)
            return entry.name.data();
    return "?";
}

std::optional<DisplayProfile> ParseDisplayProfile(std::string_view text)
{
    DisplayProfile profile;
    const std::size_t comma = text.find(',');
    std::string_view size = text.substr(0, comma);
    if (comma != std::string_view::npos) {
        const std::string_view name = text.substr(comma + 1);
        bool known = false;
        for (const auto& entry : kFormatNames) {
            if (entry.name == name) {
                profile.format = entry.format;
                known = true;
            }
        }
        if (!known)
            return std::nullopt;
    }
    const std::size_t x = size.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto width = ParseSize(size.substr(0, x));
    const auto height = ParseSize(size.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    profile.width = *width;
    profile.height = *height;
    return profile;
}

const DisplayProfile& CurrentProfile()
{
    return ProfileStorage();
}

void SelectDisplayProfile(const DisplayProfile& profile)
{
    ProfileStorage() = profile;
    ResetFramebuffer();
}

}  // namespace win32::desktop
