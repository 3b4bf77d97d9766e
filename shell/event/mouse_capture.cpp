#include "shell/event/mouse_capture.h"

#include "server/os/log.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/main_window.h"
#include "shell/window_stack.h"
#include "shell/window_hwnd.h"
#include "win32/user32/input.h"
#include "windowing/window.h"

using namespace win32;

CaptureState& Capture = WmAtoms.capture;

namespace {

constexpr int SingleWindow = 0;

bool changingCapture = false;

// Our own SetCapture and ReleaseCapture send WM_CAPTURECHANGED to the window losing it.
class OwnCaptureChange {
public:
    OwnCaptureChange() : previous(changingCapture) { changingCapture = true; }
    ~OwnCaptureChange() { changingCapture = previous; }
    OwnCaptureChange(const OwnCaptureChange&) = delete;
    OwnCaptureChange& operator=(const OwnCaptureChange&) = delete;

private:
    bool previous;
};

// The Windows window that holds the capture for an X grab window.
HWND CaptureWindowOf(const WindowNode* grabWindow)
{
    if (ServerConfig.WindowMode != SingleWindow && grabWindow != nullptr && grabWindow->parent != nullptr) {
        if (const auto* record = static_cast<const WindowHwndRecord*>(grabWindow->hwndRecord);
            record != nullptr && record->hwnd != nullptr)
            return record->hwnd;
    }
    return DisplayInfo.mainWindow;
}

// The grab traces name the X window, as the other window traces do.
const char* NameOf(const WindowNode* window)
{
    return window != nullptr ? WindowNameForLog(window) : "None";
}

}  // namespace

void ntfbSetCapture(HWND window)
{
    TraceLogF(TraceWindowManager, "SetCapture:  %s,  count %d\n", HwndNameForLog(window), Capture.CaptureCount);
    {
        const OwnCaptureChange own;
        SetCapture(window);
    }
    ++Capture.CaptureCount;
    Capture.MouseCaptured = true;
}

void ntfbReleaseCapture(HWND window)
{
    TraceLogF(TraceWindowManager, "ReleaseCapture:  %s  count %d\n", HwndNameForLog(window), Capture.CaptureCount);
    const int count = Capture.CaptureCount;
    if (count > 0)
        --Capture.CaptureCount;
    if (count > 1)
        return;
    // A capture taken away meanwhile is not ours to release: another window may hold it now.
    if (Capture.MouseCaptured) {
        const OwnCaptureChange own;
        ReleaseCapture();
    }
    Capture.MouseCaptured = false;
}

bool ChangingCaptureItself()
{
    return changingCapture;
}

void ForgetLostCapture()
{
    Capture.CaptureCount = 0;
    Capture.MouseCaptured = false;
    Capture.XPointerGrab = 0;
}

void GrabPointer(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "GrabPointer:  %s,  count %d  xgrab %d\n", NameOf(grabWindow), Capture.CaptureCount,
              Capture.XPointerGrab);
    ntfbSetCapture(CaptureWindowOf(grabWindow));
    if (Capture.XPointerGrab != 0)
        --Capture.CaptureCount;
    Capture.XPointerGrab = 1;
}

void ReleasePointer(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "ReleasePointer:  %s  count %d xgrab %d\n", NameOf(grabWindow), Capture.CaptureCount,
              Capture.XPointerGrab);
    // A grab whose capture was taken away holds no level any more.
    if (Capture.XPointerGrab != 0)
        ntfbReleaseCapture(CaptureWindowOf(grabWindow));
    Capture.XPointerGrab = 0;
}

void GrabKeyboard(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "GrabKeyboard:  %s\n", NameOf(grabWindow));
}

void ReleaseKeyboard(WindowNode* grabWindow)
{
    TraceLogF(TraceWindowManager, "ReleaseKeyboard:  %s\n", NameOf(grabWindow));
}
