/*
 * Keeps each client's save set as an array of window pointers that grows and shrinks by one entry
 * and is null once emptied. ChangeClientSaveSet edits it, DropWindowFromSaveSets runs the delete
 * over the client slots when a window dies, and RestoreSaveSetWindows walks the set when its
 * client goes, then frees it. The entries are bare pointers, so a dead window must leave the sets
 * before they are read again.
 */
#include "windowing/save_sets.h"

#include "server/client.h"
#include "server/os/memory.h"
#include "server/protocol/errors.h"
#include "server/protocol/values.h"
#include "server/resource.h"
#include "windowing/window.h"
#include "windowing/window_configure.h"
#include "windowing/window_map.h"

namespace {

int SaveSetIndex(const ClientRecord* client, const WindowNode* window)
{
    for (int i = 0; i < client->saveSetCount; ++i) {
        if (client->saveSet[i] == window)
            return i;
    }
    return -1;
}

std::int64_t EntryBytes(std::int64_t count)
{
    return count * static_cast<std::int64_t>(sizeof(WindowNode*));
}

}  // namespace

int ChangeClientSaveSet(ClientRecord* client, WindowNode* window, int mode)
{
    const int index = SaveSetIndex(client, window);
    if (mode == SetModeInsert) {
        if (index >= 0)
            return Success;
        // The result goes to a separate pointer, so after a failure the client still has its old
        // array and count.
        auto* grown = static_cast<WindowNode**>(xreallocate(client->saveSet, EntryBytes(client->saveSetCount + 1)));
        if (grown == nullptr)
            return BadAlloc;
        client->saveSet = grown;
        client->saveSet[client->saveSetCount++] = window;
        return Success;
    }
    if (mode != SetModeDelete || index < 0)
        return Success;
    for (int i = index + 1; i < client->saveSetCount; ++i)
        client->saveSet[i - 1] = client->saveSet[i];
    --client->saveSetCount;
    if (client->saveSetCount == 0) {
        xfree(client->saveSet);
        client->saveSet = nullptr;
    } else if (auto* shrunk =
                   static_cast<WindowNode**>(xreallocate(client->saveSet, EntryBytes(client->saveSetCount)));
               shrunk != nullptr) {
        // Reached only when the shrink worked; otherwise the old block, one entry too large, stays
        // in use.
        client->saveSet = shrunk;
    }
    return Success;
}

void DropWindowFromSaveSets(WindowNode* window)
{
    for (int i = 0; i < clientSlotsInUse; ++i) {
        ClientRecord* client = ClientInSlot(i);
        if (client != nullptr && client->saveSetCount > 0)
            (void)ChangeClientSaveSet(client, window, SetModeDelete);
    }
}

void RestoreSaveSetWindows(ClientRecord* client)
{
    // The entries are read by index: reparenting and mapping may end other windows, and
    // DropWindowFromSaveSets then shortens this very array.
    for (int i = 0; i < client->saveSetCount; ++i) {
        WindowNode* window = client->saveSet[i];
        if (window->parent == nullptr)
            continue;
        WindowNode* ancestor = window->parent;
        // Climbs past the departing client's own windows. When the parent already belongs to
        // another client the walk stops at once, and the window is mapped without being
        // reparented.
        while (ancestor != nullptr && ClientIndexOfId(ancestor->drawable.id) == client->index)
            ancestor = ancestor->parent;
        if (ancestor == nullptr)
            continue;
        if (ancestor != window->parent) {
            // Drawable coordinates name the corner inside the border, the new position the corner
            // outside it: x 110 with border 2, under an ancestor at x 10, becomes 98.
            const int border = window->borderWidth;
            (void)dixReparentWindow(window, ancestor, window->drawable.x - ancestor->drawable.x - border,
                                    window->drawable.y - ancestor->drawable.y - border, client);
            if (IsMapped(window) && !IsRealized(window)) {
                window->flags &= ~MappedFlag;
                NoteWindowLayoutChange();
            }
        }
        // The reparenting may have ended the window, so its pointer is looked for in the set
        // before it is used.
        if (i < client->saveSetCount && client->saveSet[i] == window)
            (void)dixMapWindow(window, client);
    }
    xfree(client->saveSet);
    client->saveSet = nullptr;
    client->saveSetCount = 0;
}
