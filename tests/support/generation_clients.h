#pragma once

// The client side of a server generation inside a test process: the client slot table with the
// server client in slot 0, the root window table, and the clients a test adds. Both tables are
// installed in the server's globals for the generation and taken out again at its end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "server/client.h"
#include "server/drawable.h"
#include "server/resource.h"

namespace ovx::test {

class GenerationClients {
public:
    // False when the server client gets no resource table.
    bool Install()
    {
        clientSlots = slots_.data();
        rootWindows = roots_.data();
        clientSlotsInUse = 1;
        firstFreeClientSlot = 1;
        owned_[0] = std::make_unique<ClientRecord>();
        serverClient = owned_[0].get();
        InitClientRecord(serverClient, 0, nullptr);
        slots_[0] = serverClient;
        return InitClientResourceTable(serverClient);
    }

    void Uninstall()
    {
        clientSlots = nullptr;
        rootWindows = nullptr;
        serverClient = nullptr;
        clientSlotsInUse = 0;
    }

    // A client in the given slot with its resource row.
    ClientRecord* Add(int index)
    {
        owned_[index] = std::make_unique<ClientRecord>();
        ClientRecord* client = owned_[index].get();
        InitClientRecord(client, index, nullptr);
        slots_[index] = client;
        clientSlotsInUse = std::max(clientSlotsInUse, index + 1);
        if (!InitClientResourceTable(client))
            ADD_FAILURE() << "no resource table for client " << index;
        return client;
    }

    WindowNode* FirstRoot() const { return roots_[0]; }

private:
    std::array<ClientRecord*, MaxClients> slots_{};
    std::array<std::unique_ptr<ClientRecord>, MaxClients> owned_{};
    std::array<WindowNode*, MaxScreens> roots_{};
};

}  // namespace ovx::test
