// The control channel's command lines: any bytes, split into lines, against a desktop with a
// window of the program and whatever foreign windows earlier lines added.

#include "win32/desktop/desktop.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

win32::HWND EnsureWindow()
{
    static const bool registered = [] {
        win32::WNDCLASS description{};
        description.lpfnWndProc = win32::DefWindowProc;
        description.lpszClassName = "Fuzz";
        return win32::RegisterClass(&description) != 0;
    }();
    static win32::HWND window = nullptr;
    if (registered && !win32::IsWindow(window)) {
        window = win32::CreateWindow("Fuzz", "Fuzz", win32::WS_OVERLAPPEDWINDOW | win32::WS_VISIBLE, 0, 0, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr);
    }
    return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EnsureWindow();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        win32::desktop::RunControlCommand(input.substr(start, end - start));
        start = end + 1;
    }
    // Deliver what the commands posted, as the program's loop would.
    win32::MSG message;
    while (win32::PeekMessage(&message, nullptr, 0, 0, win32::PM_REMOVE))
        win32::DispatchMessage(&message);
    return 0;
}
