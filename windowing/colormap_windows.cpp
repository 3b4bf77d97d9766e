/*
 * Tells interested clients that a colormap was installed, uninstalled or freed. The three entry
 * points are visitors for a walk over windows: each reads the colormap id from the untyped
 * argument and passes its own case to NotifyColormapChange. That helper answers WalkDescend even
 * for a window with another colormap, so the walk still reaches the children.
 */
#include <cstdint>

#include "server/protocol/event_fields.h"
#include "server/protocol/events.h"
#include "server/protocol/values.h"
#include "server/reply.h"
#include "windowing/colormap.h"
#include "windowing/events.h"
#include "windowing/window.h"

namespace {

enum class ColormapChange { Installed, Uninstalled, Freed };

int NotifyColormapChange(WindowNode* window, std::uint32_t id, ColormapChange change)
{
    if (EffectiveColormap(window) != id)
        return WalkDescend;
    ColormapNotifyFields event{};
    event.code = ColormapNotify;
    event.window = window->drawable.id;
    // Freeing takes the colormap away from the window, so the event says NoneId with isNew 1; the
    // other two changes send the id with isNew 0.
    event.colormap = change == ColormapChange::Freed ? NoneId : id;
    event.isNew = change == ColormapChange::Freed ? 1 : 0;
    event.state = change == ColormapChange::Installed ? ColormapInstalled : ColormapUninstalled;
    NotifyWindowClients(window, &event, 1, nullptr);
    // Windows that only inherit the colormap have nothing of their own to change.
    if (change == ColormapChange::Freed && window->optional != nullptr) {
        window->optional->colormap = 0;
        DropWindowOptionalIfDefault(window);
    }
    return WalkDescend;
}

}  // namespace

int NotifyColormapInstalled(WindowNode* window, void* colormapId)
{
    return NotifyColormapChange(window, *static_cast<std::uint32_t*>(colormapId), ColormapChange::Installed);
}

int NotifyColormapUninstalled(WindowNode* window, void* colormapId)
{
    return NotifyColormapChange(window, *static_cast<std::uint32_t*>(colormapId), ColormapChange::Uninstalled);
}

int NotifyColormapFreed(WindowNode* window, void* colormapId)
{
    return NotifyColormapChange(window, *static_cast<std::uint32_t*>(colormapId), ColormapChange::Freed);
}
