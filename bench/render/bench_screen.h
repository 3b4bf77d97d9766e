#pragma once

// The screen the rendering benchmarks run on: the test device at 1024 x 768 with one client,
// and windows made on it (unmapped) as that client's resources.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "server/resource.h"
#include "tests/testdev/test_generation.h"
#include "windowing/window.h"

namespace benchscreen {

class BenchScreen {
public:
    explicit BenchScreen(benchmark::State& state) : generation_(ScreenOptions())
    {
        if (generation_.Ok())
            client_ = generation_.AddClient(1);
        else
            state.SkipWithError("no test device");
    }

    bool Ok() const { return client_ != nullptr; }
    ScreenRecord* Screen() const { return generation_.Screen(); }
    WindowNode* Root() const { return generation_.Root(); }
    ClientRecord* Client() const { return client_; }
    std::uint32_t WindowCount() const { return lastId_; }

    // Null when the window could not be made.
    WindowNode* Create(WindowNode* parent, int x, int y, int width, int height, int border = 0)
    {
        int error = 0;
        WindowNode* window = dixCreateWindow(client_->idBase | ++lastId_, parent, x, y, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), static_cast<unsigned>(border),
                                             CopyFromParent, 0, nullptr, 0, client_, 0, &error);
        if (window != nullptr)
            (void)AddResource(window->drawable.id, ResourceTypeWindow, window);
        return window;
    }

private:
    static testdev::Options ScreenOptions()
    {
        testdev::Options options;
        options.width = 1024;
        options.height = 768;
        return options;
    }

    testdev::Generation generation_;
    ClientRecord* client_ = nullptr;
    std::uint32_t lastId_ = 0;
};

}  // namespace benchscreen
