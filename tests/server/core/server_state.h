#pragma once

// A client table as the server holds it during a generation: the server client in slot 0, a
// root window it owns, and further clients added on demand. Everything is taken down again at
// the end, the resources first.

#include <array>
#include <cstdint>
#include <memory>

#include "server/client.h"
#include "server/drawable.h"
#include "server/resource.h"

// Stands in for a window record: only the drawable header at its start is ever read here.
struct TestDrawable {
    DrawableHeader header{};
};

class ServerState {
public:
    ServerState();
    ~ServerState();
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    ClientRecord* AddClient(int index);
    std::uint32_t RootId() const { return root_.header.id; }
    DrawableHeader* Root() { return &root_.header; }

    // A drawable record of the given kind, owned by the state, not yet a resource.
    TestDrawable* MakeDrawable(std::uint8_t kind, std::uint32_t id);

private:
    std::array<ClientRecord*, MaxClients> slots_{};
    std::array<WindowNode*, MaxScreens> roots_{};
    // Allocated as the client table allocates them: closing a client frees its record and
    // empties its slot, and only the records still in their slots are freed here.
    std::array<ClientRecord*, MaxClients> clients_{};
    TestDrawable root_;
    std::array<std::unique_ptr<TestDrawable>, 64> drawables_{};
    int drawableCount_ = 0;
};

inline WindowNode* AsWindow(TestDrawable* drawable)
{
    return reinterpret_cast<WindowNode*>(drawable);
}
