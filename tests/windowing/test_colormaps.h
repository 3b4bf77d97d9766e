#pragma once

// A colormap of one of the screen's visuals, made as CreateColormap makes it.

#include <cstdint>

#include "server/resource.h"
#include "server/screen.h"
#include "windowing/colormap.h"

inline ColormapRecord* MakeTestColormap(ScreenRecord* screen, std::uint32_t id, std::uint32_t visualId)
{
    for (int i = 0; i < screen->visualCount; ++i) {
        if (screen->visuals[i].visualId != visualId)
            continue;
        ColormapRecord* colormap = nullptr;
        if (CreateColormap(id, screen, &screen->visuals[i], &colormap, AllocNone, ClientIndexOfId(id)) != 0)
            return nullptr;
        return colormap;
    }
    return nullptr;
}
