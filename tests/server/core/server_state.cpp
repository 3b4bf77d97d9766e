/*
 * Builds the server's client table for a test by pointing the server's globals at arrays inside
 * the object, and clears those globals again on destruction. The constructor fills slot 0 and
 * registers a root window under an id of client 0, and AddClient fills further slots on request.
 * Since the globals point into the object, two live instances would overwrite each other's table.
 */
#include "tests/server/core/server_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/os/memory.h"

ServerState::ServerState()
{
    clientSlots = slots_.data();
    rootWindows = roots_.data();
    clientSlotsInUse = 1;
    firstFreeClientSlot = 1;

    clients_[0] = static_cast<ClientRecord*>(xallocZeroed(sizeof(ClientRecord)));
    serverClient = clients_[0];
    InitClientRecord(serverClient, 0, nullptr);
    slots_[0] = serverClient;
    if (!InitClientResourceTable(serverClient))
        ADD_FAILURE() << "no server client resource table";

    root_.header.kind = DrawableWindow;
    root_.header.windowClass = 1;
    root_.header.depth = 24;
    root_.header.id = FakeClientID(0);
    if (!AddResource(root_.header.id, ResourceTypeWindow, &root_))
        ADD_FAILURE() << "root window not added";
    roots_[0] = AsWindow(&root_);
}

ServerState::~ServerState()
{
    // Must run while clientSlots and the client records still exist, since the resources belong to
    // those clients.
    DeleteAllResources();
    for (int index = 0; index < MaxClients; ++index) {
        if (clients_[index] != nullptr && slots_[index] == clients_[index])
            xfree(clients_[index]);
    }
    clientSlots = nullptr;
    rootWindows = nullptr;
    serverClient = nullptr;
    clientSlotsInUse = 0;
}

ClientRecord* ServerState::AddClient(int index)
{
    if (clients_[index] != nullptr && slots_[index] == clients_[index])
        xfree(clients_[index]);
    clients_[index] = static_cast<ClientRecord*>(xallocZeroed(sizeof(ClientRecord)));
    ClientRecord* client = clients_[index];
    InitClientRecord(client, index, nullptr);
    slots_[index] = client;
    // AddClient(3) on a new state raises the count from 1 to 4; a lower index added later leaves
    // it at 4.
    clientSlotsInUse = std::max(clientSlotsInUse, index + 1);
    if (!InitClientResourceTable(client))
        ADD_FAILURE() << "no resource table for client " << index;
    return client;
}

TestDrawable* ServerState::MakeDrawable(std::uint8_t kind, std::uint32_t id)
{
    // The array never grows: at() throws std::out_of_range on the 65th drawable.
    auto& slot = drawables_.at(drawableCount_++);
    slot = std::make_unique<TestDrawable>();
    slot->header.kind = kind;
    slot->header.id = id;
    return slot.get();
}
