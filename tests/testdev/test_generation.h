#pragma once

// One server generation around the test device, as server main runs it for the parts that
// exist: the server client and its resources, the screen, its resources and its root window
// on the way up; the resources, the screen's close chain and the records on the way down.

#include <array>
#include <memory>

#include "server/client.h"
#include "server/drawable.h"
#include "tests/support/generation_clients.h"
#include "tests/testdev/test_device.h"

struct ScreenRecord;
struct WindowNode;

namespace testdev {

class Generation {
public:
    // Sets the device up with the options; Ok() tells whether every step succeeded.
    explicit Generation(const Options& options = Options{});
    ~Generation();
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    bool Ok() const { return ok_; }
    ScreenRecord* Screen() const;
    WindowNode* Root() const;
    // A client in the given slot with its resource row.
    ClientRecord* AddClient(int index);

private:
    ovx::test::GenerationClients clients_;
    bool ok_ = false;
};

}  // namespace testdev
