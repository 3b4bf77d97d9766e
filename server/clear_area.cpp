/*
 * Checks a ClearArea request and passes the rectangle to the window's screen, which does the
 * painting. Checks run in the order length, window, window class, exposures flag, so the first
 * fault found decides the error.
 */
#include "server/clear_area.h"

#include <cstdint>
#include <cstring>

#include "server/client.h"
#include "server/protocol/errors.h"
#include "server/resource.h"
#include "server/screen.h"
#include "windowing/window.h"

namespace {

constexpr std::uint32_t ClearAreaLength = 4;

// Copying avoids an unaligned or wrongly typed read from the byte buffer.
template <typename T>
T Field(const std::uint8_t* request, int offset)
{
    T value;
    std::memcpy(&value, request + offset, sizeof value);
    return value;
}

}  // namespace

int HandleClearToBackground(ClientRecord* client)
{
    if (client->requestLength != ClearAreaLength)
        return BadLength;
    const std::uint8_t* request = client->request;
    const std::uint32_t id = Field<std::uint32_t>(request, 4);
    WindowNode* window = LookupWindowById(id, client);
    if (window == nullptr)
        return BadWindow;
    // An InputOnly window has no pixels or background to paint.
    if (window->drawable.windowClass == InputOnly) {
        client->errorValue = id;
        return BadMatch;
    }
    const std::uint8_t exposures = request[1];
    if (exposures > 1) {
        client->errorValue = exposures;
        return BadValue;
    }
    // Position is signed, since the area may start left of or above the window; the size is
    // unsigned.
    window->drawable.screen->ClearToBackground(window, Field<std::int16_t>(request, 8),
                                               Field<std::int16_t>(request, 10), Field<std::uint16_t>(request, 12),
                                               Field<std::uint16_t>(request, 14), exposures != 0);
    return client->exception;
}
