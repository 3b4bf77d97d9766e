/*
 * Carries changes of X properties over to the Windows side. A change on a top-level window in the
 * multi-window modes updates its record, icon, title or owner; separately, the selection property
 * of the first root window is copied to the clipboard when automatic copying is on. Deletion
 * clears the hint flags and the title, in Local WM mode only. Both hooks count the call before any
 * test and return 0 in every case.
 */
#include "shell/property_hooks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "server/drawable.h"
#include "server/property.h"
#include "server/protocol/atoms.h"
#include "server/resource.h"
#include "shell/clipboard.h"
#include "shell/config.h"
#include "shell/hwnd_records.h"
#include "shell/wm_properties.h"
#include "win32/user32/windows.h"
#include "windowing/window.h"

PropertyHookCounts propertyHookCounts = {0, 0};

namespace {

// Positions in WM_HINTS counted in 32-bit items, with the flags as item 0.
constexpr std::size_t HintsIconPixmapItem = 3;
constexpr std::size_t HintsIconMaskItem = 7;
constexpr std::size_t HintsInitialStateItem = 2;

// The 32-bit items of a format-32 property; none for the other formats, whose bytes are not
// 32-bit values.
std::vector<std::uint32_t> Items32(const WindowProperty* property)
{
    std::vector<std::uint32_t> items;
    if (property->format != 32 || property->data == nullptr)
        return items;
    // The property's size counts items, not bytes: a size of 9 copies 36 bytes.
    items.resize(property->size);
    std::memcpy(items.data(), property->data, items.size() * sizeof(std::uint32_t));
    return items;
}

void TakeHints(WindowNode* window, WindowHwndRecord* record, const std::vector<std::uint32_t>& hints)
{
    if (hints.empty())
        return;
    const std::uint32_t flags = hints[0];
    // A client may store a property of any length, so a flag alone is not enough: with 4 items the
    // pixmap at index 3 can be read, while a mask at index 7 is passed over.
    if ((flags & HintIconPixmap) && hints.size() > HintsIconPixmapItem) {
        record->iconPixmap = hints[HintsIconPixmapItem];
        record->wmHintFlags |= HintIconPixmap;
        // When a mask is flagged too, the icon is left to the mask branch, which makes it once
        // from both.
        if (!(flags & HintIconMask))
            MakeIconFromHints(window, 1);
    }
    if ((flags & HintIconMask) && hints.size() > HintsIconMaskItem) {
        record->iconMask = hints[HintsIconMaskItem];
        record->wmHintFlags |= HintIconMask;
        // The second argument tells which parts the hints gave: 1 the pixmap, 2 the mask, 3 both.
        MakeIconFromHints(window, (flags & HintIconPixmap) ? 3 : 2);
    }
    if (LocalWindowManager() && (flags & HintInitialState) && hints.size() > HintsInitialStateItem) {
        record->initialState = hints[HintsInitialStateItem];
        record->wmHintFlags |= HintInitialState;
    }
}

void TopLevelPropertyChanged(WindowNode* window, WindowProperty* property)
{
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr)
        return;
    switch (property->name) {
    case WmHintsAtom:
        TakeHints(window, record, Items32(property));
        break;
    case WmNameAtom:
        SetTitleFromProperty(window, WmNameAtom);
        break;
    case WmTransientForAtom: {
        if (!LocalWindowManager())
            break;
        const std::vector<std::uint32_t> items = Items32(property);
        if (items.empty())
            break;
        // The id is whatever the client wrote and may name no window, hence the null test before
        // it is used.
        auto* owner = static_cast<WindowNode*>(LookupResourceByType(items[0], ResourceTypeWindow));
        // A transient for itself, for one of its own windows, or for a window it already
        // owns would leave the dialog box without a living owner.
        if (owner != nullptr && MayBeOwnedBy(window, owner))
            MakeDialog(window, owner);
        break;
    }
    default:
        // These atoms are known only at run time and cannot be case labels. The test against 0
        // keeps an atom not yet set from matching.
        if (property->name == WmAtoms.protocols && WmAtoms.protocols != 0) {
            // Starts at false for each change, so a list rewritten without the delete atom takes
            // the support away again.
            bool deleteWindow = false;
            for (const std::uint32_t atom : Items32(property))
                deleteWindow = deleteWindow || (atom == WmAtoms.deleteWindow && atom != 0);
            record->supportsDeleteWindow = deleteWindow ? 1 : 0;
        }
        break;
    }
}

}  // namespace

int ntfbPropertyChanged(WindowNode* window, WindowProperty* property)
{
    ++propertyHookCounts.changed;
    if (window == nullptr || property == nullptr)
        return 0;
    if (MultiWindowMode() && IsTopLevel(window))
        TopLevelPropertyChanged(window, property);
    if (rootWindows != nullptr && window == rootWindows[0] && property->name == SelectionAtom() &&
        ServerConfig.EnableAutoCopy != 0 && property->type == StringAtom) {
        // Size in bytes: 12 items of format 8 give 12, and of format 16 give 24.
        const std::size_t length = static_cast<std::size_t>(property->format / 8) * property->size;
        // The length goes along because property data has no terminator of its own; missing data
        // puts an empty text on the clipboard.
        PutTextOnClipboard(property->data != nullptr ? property->data : "", property->data != nullptr ? length : 0);
    }
    return 0;
}

int ntfbPropertyDeleted(WindowNode* window, WindowProperty* property)
{
    ++propertyHookCounts.deleted;
    if (window == nullptr || property == nullptr || !LocalWindowManager() || !IsTopLevel(window))
        return 0;
    WindowHwndRecord* record = HwndRecordOf(window);
    if (record == nullptr)
        return 0;
    // Forgets the flags gathered by TakeHints, which itself only adds bits; the stored pixmap,
    // mask and state values stay.
    if (property->name == WmHintsAtom)
        record->wmHintFlags = 0;
    if (property->name == WmNameAtom && record->hwnd != nullptr) {
        // Lives to the end of the block and so spans SetWindowText, which sends WM_SETTEXT to the
        // window's procedure before it returns.
        const auto busy = Busy(record);
        win32::SetWindowText(record->hwnd, "");
    }
    return 0;
}
