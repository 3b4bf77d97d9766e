#pragma once

// The Windows windows of the multi-window modes: the record each X window gets, the frame
// around a top-level, where its Windows window goes, the counters that stop notifications
// from echoing, and the window manager's atoms.

#include <cstdint>

#include "shell/window_hwnd.h"
#include "win32/base/types.h"

struct WindowNode;

constexpr int SingleWindowMode = 0;
constexpr int LocalWMMode = 1;
constexpr int RemoteWMMode = 2;

[[nodiscard]] bool MultiWindowMode();
[[nodiscard]] bool LocalWindowManager();
[[nodiscard]] bool RemoteWindowManager();

// The record of a window, or null (single-window mode, or no memory when it was created).
[[nodiscard]] WindowHwndRecord* HwndRecordOf(const WindowNode* window);
// A child of a root.
[[nodiscard]] bool IsTopLevel(const WindowNode* window);

WindowHwndRecord* NewHwndRecord(WindowNode* window);
void FreeHwndRecord(WindowNode* window);
// `hwnd` and `topLevel` for the window and every descendant that has a record.
void SetSubtreeHwnd(WindowNode* window, win32::HWND hwnd, WindowNode* topLevel);

// The frame the Windows window's present styles put around its client area (none in Remote WM
// mode, where the remote window manager draws frames inside the X windows).
void TakeFrameFromStyles(WindowHwndRecord* record);
// The Windows window's rectangle for the X window: its border box, widened by the frame in
// Local WM mode. Right and bottom exclusive.
[[nodiscard]] win32::RECT OuterRectangle(const WindowNode* window);
// Gives the Windows window new styles and puts it at the outer rectangle for its new frame.
void RestyleTopLevel(WindowNode* window, win32::DWORD style, win32::DWORD exStyle);

// Raises a counter for the guarded call and lowers it after, never below 0.
class CountRaised {
public:
    explicit CountRaised(std::int32_t* counter) : counter_(counter)
    {
        if (counter_ != nullptr)
            ++*counter_;
    }
    ~CountRaised()
    {
        if (counter_ != nullptr && *counter_ > 0)
            --*counter_;
    }
    CountRaised(const CountRaised&) = delete;
    CountRaised& operator=(const CountRaised&) = delete;

private:
    std::int32_t* counter_;
};
// The server changes the Windows window itself: its notifications are not X changes.
[[nodiscard]] inline CountRaised Busy(WindowHwndRecord* record)
{
    return CountRaised(record != nullptr ? &record->busyCount : nullptr);
}
// An X change made for the Windows side: the X-side hooks leave the Windows window alone.
[[nodiscard]] inline CountRaised SyncingFromWindows(WindowHwndRecord* record)
{
    return CountRaised(record != nullptr ? &record->syncFromWindowsCount : nullptr);
}

// A Windows window of class "PernockXserver" for the X top-level at its outer rectangle,
// owned by the owner's Windows window when given; null when it cannot be made.
win32::HWND CreateTopLevelHwnd(WindowNode* window, win32::DWORD style, WindowNode* owner, win32::DWORD exStyle);
// Destroys the window's own Windows window (busy); its queued exposure regions are freed
// first, since a destroyed window's posted messages are dropped unread.
void DestroyTopLevelHwnd(WindowNode* window);

// The first screen's root, whose children are the top-levels; null before it exists and once a
// reset or termination is requested.
[[nodiscard]] WindowNode* TopLevelsRoot();
// The X top-level (a child of the first screen's root) shown in the Windows window, or null.
[[nodiscard]] WindowNode* FindTopLevelByHwnd(win32::HWND hwnd);
[[nodiscard]] bool IsServerHwnd(win32::HWND hwnd);

// The mouse capture (shell/event/mouse_capture.h).
struct CaptureState {
    int CaptureCount;  // captures taken and not yet released
    bool MouseCaptured;  // from the first SetCapture until the capture is released
    std::uint8_t XPointerGrab;  // an X pointer grab holds the capture
};

struct WmAtomState {
    std::uint32_t deleteWindow;
    std::uint32_t protocols;
    std::uint32_t state;
    std::uint32_t iconSize;
    CaptureState capture;
};
extern WmAtomState WmAtoms;

// The root: interns the atoms and sets WM_ICON_SIZE; any other window: WM_STATE {0, 0}.
void InitWmAtoms(WindowNode* window);
// The server's own client selects SubstructureRedirect on the root.
void RedirectRootSubstructure(WindowNode* root);
