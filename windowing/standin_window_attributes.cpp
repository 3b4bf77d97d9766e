/*
 * Applies a handful of attributes directly to the window and passes over other mask bits. Events
 * are recorded for the window but counted as reaching no client.
 */
#include "windowing/standin_window_attributes.h"

#include <bit>

#include "server/protocol.h"
#include "windowing/standin_event_delivery.h"
#include "windowing/window.h"

namespace {

constexpr std::uint32_t CWOverrideRedirect = 0x200;

}  // namespace

int dixChangeWindowAttributes(WindowNode* window, std::uint32_t valueMask, const std::uint32_t* values, ClientRecord*)
{
    // Takes the lowest set bit each round, so values must be in ascending bit order: for 0x240,
    // 0x40 comes first and 0x200 second. An unhandled bit still uses up its value, which keeps
    // later ones aligned.
    for (std::uint32_t rest = valueMask; rest != 0; rest &= rest - 1) {
        const std::uint32_t bit = rest & (~rest + 1);
        const std::uint32_t value = *values++;
        switch (bit) {
        case CWBackingStore:
            window->flags = (window->flags & ~BackingStoreMask) | ((value & 0x3u) << BackingStoreShift);
            break;
        case CWOverrideRedirect:
            window->flags = value != 0 ? window->flags | OverrideRedirectFlag : window->flags & ~OverrideRedirectFlag;
            break;
        case CWEventMask:
            window->eventMask = value;
            break;
        case CWColormap:
            // On BadAlloc the attributes of lower bits have already been applied and stay.
            if (!EnsureWindowOptional(window))
                return BadAlloc;
            window->optional->colormap = value;
            break;
        default:
            break;
        }
    }
    return 0;
}

std::uint32_t NoPropagateMasks[8] = {};

void RecomputeDeliverableMasks(WindowNode*)
{
}

int NotifyWindowClients(WindowNode* window, void* events, int count, WindowNode*)
{
    RecordStandinEvents(nullptr, window, events, count);
    return 0;
}

void ForgetWindowInEvents(WindowNode*, bool)
{
}
