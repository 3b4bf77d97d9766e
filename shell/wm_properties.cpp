/*
 * Brings window manager properties to the Windows windows: titles, the WM state and dialog
 * ownership. A change of owner needs a new Windows window, so MakeDialog and ReleaseFromOwner both
 * go through RecreateTopLevelHwnd, which destroys the old one, makes the new one, hands its handle
 * to the subtree and applies the properties again. MakeDialog does not look for loops of owners
 * itself; MayBeOwnedBy answers that question for a caller.
 */
#include "shell/wm_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/os/log.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/protocol/values.h"
#include "shell/config.h"
#include "shell/hwnd_records.h"
#include "shell/property_hooks.h"
#include "shell/window_stack.h"
#include "win32/user32/menus.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"
#include "windowing/window.h"

using namespace win32;

namespace {

// The data carries no closing NUL of its own, so the length is worked out from format and size and
// capped at TitleLimit. A missing property gives an empty text.
std::string PropertyText(const WindowProperty* property)
{
    if (property == nullptr || property->data == nullptr)
        return {};
    const std::size_t length =
        std::min<std::size_t>(static_cast<std::size_t>(property->format / 8) * property->size, TitleLimit);
    const auto* bytes = static_cast<const char*>(property->data);
    // The window text ends at the first NUL, as a C string does.
    const void* end = std::memchr(bytes, 0, length);
    const std::size_t shown = end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes)
                                             : length;
    return std::string(bytes, shown);
}

// The properties hang off the optional part of a window, which may be absent.
WindowProperty* PropertiesOf(WindowNode* window)
{
    return window->optional != nullptr ? window->optional->properties : nullptr;
}

// Climbs until the parent is the root: with root, A, B and C nested in that order, C gives A. The
// root gives itself, and null gives null.
WindowNode* TopLevelOf(WindowNode* window)
{
    while (window != nullptr && window->parent != nullptr && window->parent->parent != nullptr)
        window = window->parent;
    return window;
}

}  // namespace

// A property that does not exist clears the title, which is why SetTitleFromWmName looks for it
// first.
void SetTitleFromProperty(WindowNode* window, std::uint32_t name)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr || record->hwnd == nullptr)
        return;
    const auto busy = Busy(record);
    SetWindowText(record->hwnd, PropertyText(FindWindowProperty(window, name)).c_str());
}

void SetTitleFromWmName(WindowNode* window)
{
    if (FindWindowProperty(window, WmNameAtom) != nullptr)
        SetTitleFromProperty(window, WmNameAtom);
}

void SetWmStateProperty(WindowNode* window, std::uint32_t state)
{
    if (!LocalWindowManager() || WmAtoms.state == 0 || !IsTopLevel(window))
        return;
    const WindowProperty* old = FindWindowProperty(window, WmAtoms.state);
    // The property is updated but not created: a window without WM_STATE stays without it.
    if (old == nullptr)
        return;
    std::uint32_t values[2] = {state, 0};
    // The second item, the icon window, is carried over when the old value has one: {1, 77} set to
    // state 3 becomes {3, 77}.
    if (old->format == 32 && old->size >= 2 && old->data != nullptr)
        values[1] = static_cast<const std::uint32_t*>(old->data)[1];
    (void)SetWindowProperty(window, WmAtoms.state, WmAtoms.state, 32, PropModeReplace, 2, values, true);
}

// Tells whether making `owner` the owner of `window` leaves the ownership free of loops. Null on
// either side is refused.
bool MayBeOwnedBy(WindowNode* window, WindowNode* owner)
{
    if (window == nullptr || owner == nullptr)
        return false;
    // Refuses the window itself and anything inside it as its owner.
    for (WindowNode* above = owner; above != nullptr; above = above->parent) {
        if (above == window)
            return false;
    }
    // The owners' chain: every link is a top-level, so it is at most as long as the root has
    // children; a longer walk is a loop.
    WindowNode* link = TopLevelOf(owner);
    // Follows the owners upwards. If A is owned by B and B is now to be owned by A, the walk goes
    // from A to B, meets the window and refuses.
    for (int steps = 0; link != nullptr; ++steps) {
        if (link == window || steps > 65536)
            return false;
        const WindowHwndRecord* record = HwndRecordOf(link);
        // An owner may be a lower window, so the walk continues from its top-level. A null owner
        // ends the chain and the answer is yes.
        link = record != nullptr ? TopLevelOf(record->owner) : nullptr;
    }
    return true;
}

void MakeDialog(WindowNode* window, WindowNode* parent)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    const WindowHwndRecord* parentRecord = HwndRecordOf(parent);
    if (record == nullptr || record->hwnd == nullptr || parentRecord == nullptr || parentRecord->hwnd == nullptr)
        return;
    char name[160];
    std::snprintf(name, sizeof name, "%s", WindowNameForLog(window));
    TraceLogF(TraceWindowManager, "MakeDialog:  %s over pParent %s\n", name, WindowNameForLog(parent));
    DWORD style = WS_POPUP;
    DWORD exStyle = 0;
    // An override-redirect window stays a bare popup; others get a dialog frame, which can be
    // resized if the configuration allows it.
    if ((window->flags & OverrideRedirectFlag) == 0) {
        style = WS_POPUPWINDOW | WS_DLGFRAME | (ServerConfig.AllowResizableDlg ? WS_THICKFRAME : 0);
        exStyle = WS_EX_DLGMODALFRAME;
    }
    // The record outlives the exchange, but the handle it held before is dead, so the new one is
    // used from here on.
    const HWND hwnd = RecreateTopLevelHwnd(window, style, exStyle, parent);
    if (const HMENU menu = hwnd != nullptr ? GetSystemMenu(hwnd, FALSE) : nullptr; menu != nullptr) {
        // A dialog box is not to be minimised or maximised, so the commands for it leave its
        // system menu.
        for (const WPARAM command : {SC_RESTORE, SC_MINIMIZE, SC_MAXIMIZE})
            DeleteMenu(menu, static_cast<UINT>(command), MF_BYCOMMAND);
        if (!ServerConfig.AllowResizableDlg)
            DeleteMenu(menu, static_cast<UINT>(SC_SIZE), MF_BYCOMMAND);
    }
    // The window that was on screen has been destroyed, so a viewable dialog box has to be shown
    // anew.
    if (hwnd != nullptr && IsViewable(window)) {
        TraceLogF(TraceWindowManager, "Restoring window %s\n", WindowNameForLog(window));
        const auto busy = Busy(record);
        ShowWindow(hwnd, SW_RESTORE);
    }
    TraceLogF(TraceWindowManager, "MakeDialog:  DONE\n");
}

// Gives the window a new Windows window while keeping its record. If creation fails, null is
// answered and the subtree is handed null too, so no window keeps the destroyed handle.
HWND RecreateTopLevelHwnd(WindowNode* window, DWORD style, DWORD exStyle, WindowNode* owner)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr)
        return nullptr;
    DestroyTopLevelHwnd(window);
    const HWND hwnd = CreateTopLevelHwnd(window, style, owner, exStyle);
    record->owner = owner;
    SetSubtreeHwnd(window, hwnd, record->topLevel);
    // Title and icon went with the old window and are set again from the properties.
    // WM_TRANSIENT_FOR is left out, as the owner has just been settled.
    CopyPropertiesExceptTransient(window, window);
    return hwnd;
}

void ReleaseFromOwner(WindowNode* window)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr)
        return;
    // Without a Windows window there is nothing to remake, and forgetting the owner is enough.
    if (record->hwnd == nullptr) {
        record->owner = nullptr;
        return;
    }
    // Windows destroys owned windows with their owner: the dialog box gets one of its own.
    const auto style = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_STYLE)) & ~(WS_VISIBLE | WS_MINIMIZE);
    // Both styles must be read before the window is destroyed. With the visible and minimised bits
    // masked off, the new window starts hidden and is shown below if X has it viewable.
    const auto exStyle = static_cast<DWORD>(GetWindowLong(record->hwnd, GWL_EXSTYLE));
    const HWND hwnd = RecreateTopLevelHwnd(window, style, exStyle, nullptr);
    if (hwnd != nullptr && IsViewable(window)) {
        const auto busy = Busy(record);
        // SW_SHOWNA shows the window without activating it, so losing an owner does not move the
        // focus.
        ShowWindow(hwnd, SW_SHOWNA);
    }
}

// With the same window on both sides, nothing is stored and each property is just applied again.
// Otherwise each one is stored on `to`, replacing a property of the same name.
void CopyPropertiesExceptTransient(WindowNode* from, WindowNode* to)
{
    if (from == nullptr || to == nullptr)
        return;
    // Names first: applying one property may store others.
    std::vector<std::uint32_t> names;
    for (const WindowProperty* property = PropertiesOf(from); property != nullptr; property = property->next) {
        if (property->name != WmTransientForAtom)
            names.push_back(property->name);
    }
    for (const std::uint32_t name : names) {
        // Looked up afresh by name, because applying an earlier property may have removed this
        // one.
        WindowProperty* property = FindWindowProperty(from, name);
        if (property == nullptr)
            continue;
        if (from == to) {
            (void)ntfbPropertyChanged(to, property);
            continue;
        }
        // The format is in bits per item: format 32 with size 2 makes 8 bytes.
        const std::size_t bytes = static_cast<std::size_t>(property->format / 8) * property->size;
        std::vector<std::uint8_t> data(bytes);
        if (bytes > 0 && property->data != nullptr)
            std::memcpy(data.data(), property->data, bytes);
        (void)SetWindowProperty(to, name, property->type, property->format, PropModeReplace, property->size,
                                data.data(), false);
    }
}
