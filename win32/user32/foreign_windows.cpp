#include "win32/user32/foreign_windows.h"

#include "win32/user32/clipboard.h"
#include "win32/user32/desktop_state.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace win32 {

using user::LookupWindow;
using user::Window;

HWND AddForeignWindow(const ForeignWindowDescription& description)
{
    if (description.className.empty())
        return nullptr;
    auto made = std::make_unique<Window>();
    made->className = description.className;
    made->text = description.text;
    made->style = WS_OVERLAPPED | WS_VISIBLE;
    made->exStyle = description.topmost ? WS_EX_TOPMOST : 0;
    // Computed in 64 bits: the rectangle comes from outside.
    const RECT& rect = description.rect;
    // A reversed rectangle gives width 0. A span from -2147483648 to 2147483647 is 4294967295, too
    // large for int, and is cut to INT32_MAX.
    const auto width = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{rect.right} - rect.left, 0, INT32_MAX));
    const auto height = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{rect.bottom} - rect.top, 0, INT32_MAX));
    made->windowRect = user::RectFromPlacement(rect.left, rect.top, width, height);
    // A foreign window has no frame here: its client area is the whole window.
    made->clientRect = made->windowRect;
    made->normalRect = made->windowRect;
    made->foreign = true;
    made->created = true;
    made->answers = description.answers;
    made->foreignColor = description.color & 0x00FFFFFF;
    // Until the table accepts the record, `made` owns it and frees it on failure; afterwards
    // RemoveForeignWindow deletes it.
    HWND hwnd = user::Windows().Allocate(made.get());
    if (hwnd == nullptr)
        return nullptr;
    Window* window = made.release();
    window->handle = hwnd;
    user::TopLevelOrder().insert(user::TopLevelOrder().begin(), hwnd);
    user::NormaliseTopLevelOrder();
    user::DesktopChanged(nullptr);
    return hwnd;
}

bool RemoveForeignWindow(HWND hwnd)
{
    Window* window = LookupWindow(hwnd);
    if (window == nullptr || !window->foreign)
        return false;
    // The clipboard chain, Z order, focus, capture and DCs let go while the handle is still valid.
    if (window->clipboardViewer)
        (void)ChangeClipboardChain(hwnd, window->nextViewer);
    std::erase(user::TopLevelOrder(), hwnd);
    user::ForgetWindowDesktop(hwnd);
    user::Windows().Free(hwnd);
    delete window;
    user::DesktopChanged(nullptr);
    return true;
}

bool IsForeignWindow(HWND hwnd)
{
    const Window* window = LookupWindow(hwnd);
    return window != nullptr && window->foreign;
}

}  // namespace win32
