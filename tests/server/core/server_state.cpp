#include "tests/server/core/server_state.h"

#include <gtest/gtest.h>

#include <algorithm>

ServerState::ServerState()
{
    clientSlots = slots_.data();
    rootWindows = roots_.data();
    clientSlotsInUse = 1;
    firstFreeClientSlot = 1;

    clients_[0] = std::make_unique<ClientRecord>();
    serverClient = clients_[0].get();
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
    DeleteAllResources();
    clientSlots = nullptr;
    rootWindows = nullptr;
    serverClient = nullptr;
    clientSlotsInUse = 0;
}

ClientRecord* ServerState::AddClient(int index)
{
    clients_[index] = std::make_unique<ClientRecord>();
    ClientRecord* client = clients_[index].get();
    InitClientRecord(client, index, nullptr);
    slots_[index] = client;
    clientSlotsInUse = std::max(clientSlotsInUse, index + 1);
    if (!InitClientResourceTable(client))
        ADD_FAILURE() << "no resource table for client " << index;
    return client;
}

TestDrawable* ServerState::MakeDrawable(std::uint8_t kind, std::uint32_t id)
{
    auto& slot = drawables_.at(drawableCount_++);
    slot = std::make_unique<TestDrawable>();
    slot->header.kind = kind;
    slot->header.id = id;
    return slot.get();
}
