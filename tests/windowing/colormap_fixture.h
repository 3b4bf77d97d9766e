#pragma once

// A screen with synthetic visuals of every class and a device that keeps what it was sent:
// static cells filled as the Windows device layer fills them, every stored item recorded,
// colours rounded to what the visual shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "shell/config.h"
#include "tests/server/core/server_state.h"
#include "windowing/colormap.h"
#include "windowing/colormap_internal.h"

namespace colormap_test {

enum VisualKind { Pseudo256, Gray256, StaticColor256, StaticGray256, True565, True888, Direct565, VisualKinds };

inline const char* VisualName(int kind)
{
    static const char* const names[] = {"PseudoColor",     "GrayScale",       "StaticColor",      "StaticGray",
                                        "TrueColor 5-6-5", "TrueColor 8-8-8", "DirectColor 5-6-5"};
    return names[kind];
}

inline VisualRecord MakeVisual(int kind)
{
    VisualRecord v{};
    v.visualId = 0x20 + static_cast<std::uint32_t>(kind);
    const auto rgb = [&v](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t ro, std::uint32_t go,
                          std::uint32_t bo) {
        v.redMask = ((1u << r) - 1) << ro;
        v.greenMask = ((1u << g) - 1) << go;
        v.blueMask = ((1u << b) - 1) << bo;
        v.redOffset = ro;
        v.greenOffset = go;
        v.blueOffset = bo;
        v.redBits = r;
        v.greenBits = g;
        v.blueBits = b;
    };
    switch (kind) {
    case Pseudo256:
    case Gray256:
    case StaticColor256:
    case StaticGray256:
        v.visualClass = static_cast<std::int16_t>(kind == Pseudo256        ? PseudoColor
                                                  : kind == Gray256        ? GrayScale
                                                  : kind == StaticColor256 ? StaticColor
                                                                           : StaticGray);
        v.bitsPerRgbValue = 8;
        v.colormapEntries = 256;
        v.planes = 8;
        break;
    case True565:
    case Direct565:
        v.visualClass = static_cast<std::int16_t>(kind == True565 ? TrueColor : DirectColor);
        v.bitsPerRgbValue = 6;
        v.colormapEntries = 64;
        v.planes = 16;
        rgb(5, 6, 5, 11, 5, 0);
        break;
    default:
        v.visualClass = TrueColor;
        v.bitsPerRgbValue = 8;
        v.colormapEntries = 256;
        v.planes = 24;
        rgb(8, 8, 8, 16, 8, 0);
        break;
    }
    return v;
}

void FakeResolveRGB(std::uint16_t* red, std::uint16_t* green, std::uint16_t* blue, VisualRecord* visual);

struct DeviceRecord {
    std::vector<ColorItem> stores;  // every item, in the order sent
    std::vector<int> batchSizes;
    // The colour the device shows for each pixel (pseudo classes) or each channel index.
    std::map<std::uint32_t, std::map<std::uint32_t, RgbValue>> shown;  // by colormap id
    std::vector<std::uint32_t> installed;
    std::vector<std::uint32_t> freed;
    bool refuseCreation = false;
};

extern DeviceRecord* device;

// Screen 0 with every synthetic visual, the device table filled, the default colormap id set.
class ColormapTest : public testing::Test {
protected:
    ServerState state;
    ScreenRecord screen{};
    VisualRecord visuals[VisualKinds]{};
    DeviceRecord record;
    ClientRecord* clients[5]{};

    void SetUp() override;
    void TearDown() override;

    std::uint32_t IdOf(int client, std::uint32_t n) const { return (std::uint32_t(client) << ClientIndexShift) | n; }
    ColormapRecord* Create(int kind, int client = 1, int alloc = AllocNone, std::uint32_t n = 1);
    ColormapRecord* Lookup(std::uint32_t id)
    {
        return static_cast<ColormapRecord*>(LookupResourceByType(id, ResourceTypeColormap));
    }
};

}  // namespace colormap_test
