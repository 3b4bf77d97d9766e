#pragma once

// One server generation around the device layer, inside the test process: the platform's
// display in a chosen profile, the process-wide caches, the server client, the screen the
// device layer sets up with its default colormap, and the root window.

#include <array>
#include <memory>

#include "server/client.h"
#include "server/drawable.h"
#include "tests/support/generation_clients.h"
#include "win32/desktop/display_profile.h"

struct ScreenRecord;
struct WindowNode;

namespace gditest {

struct DeviceOptions {
    win32::desktop::PixelFormat format = win32::desktop::PixelFormat::Xrgb32;
    int platformId = 2;
    int width = 320;
    int height = 240;
    bool color24Bit = false;
    bool allowDCCache = true;
    bool allowScratchPixmap = true;
    int windowMode = 0;  // the multi-window modes also start the atom table
};

class DeviceGeneration {
public:
    explicit DeviceGeneration(const DeviceOptions& options = DeviceOptions{});
    ~DeviceGeneration();
    DeviceGeneration(const DeviceGeneration&) = delete;
    DeviceGeneration& operator=(const DeviceGeneration&) = delete;

    bool Ok() const { return ok_; }
    ScreenRecord* Screen() const;
    WindowNode* Root() const;
    ClientRecord* AddClient(int index);

private:
    void TearDownScreens();
    ovx::test::GenerationClients clients_;
    bool ok_ = false;
    bool atoms_ = false;
};

}  // namespace gditest
