/*
 * Carries text between CF_TEXT and a property of the first root window, converting line ends on
 * the way. A paste copies the block into a string, closes the clipboard and then stores the
 * property; without text, a DIB goes to PasteBitmapFromClipboard. A copy looks at the property's
 * type and passes it to PutTextOnClipboard or PutPixmapOnClipboard. Both directions get the
 * property from SelectionAtom, and PasteInProgress, set around the paste's store, keeps that text
 * from being sent straight back.
 */
#include "shell/clipboard.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "server/drawable.h"
#include "server/os/log.h"
#include "server/property.h"
#include "server/resource.h"
#include "server/protocol/atoms.h"
#include "server/protocol/values.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "win32/kernel32/global_memory.h"
#include "win32/user32/clipboard.h"

using namespace win32;

HWND NextClipboardViewer = nullptr;
bool PasteInProgress = false;

namespace {

constexpr char CtrlZ = 26;

// Null when there is no root array; callers then do nothing.
WindowNode* FirstRoot()
{
    return rootWindows != nullptr ? rootWindows[0] : nullptr;
}

}  // namespace

std::uint32_t SelectionAtom()
{
    int mode = ServerConfig.SelectionMode;
    if (mode < 0 || mode > 9)
        mode = 2;
    if (mode == 0)
        return PrimaryAtom;
    if (mode == 1)
        return SecondaryAtom;
    // The cut buffer atoms are consecutive, so mode 5 gives CutBuffer0Atom + 3, which is
    // CUT_BUFFER3.
    return CutBuffer0Atom + static_cast<std::uint32_t>(mode - 2);
}

namespace {

// Where the text ends: at the first of the stop characters, or at length.
std::size_t TextEnd(const char* bytes, std::size_t length, std::initializer_list<char> stops)
{
    std::size_t end = length;
    // Each search covers only the part before the end found so far, so the earliest stop wins
    // whatever the order of stops. With Ctrl-Z at 2 and NUL at 5, end goes to 5 and then to 2.
    for (const char stop : stops) {
        const void* found = std::memchr(bytes, stop, end);
        if (found != nullptr)
            end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    }
    return end;
}

}  // namespace

// Both conversions copy runs between the characters they look for, so a clipboard text of
// megabytes costs a few passes of memchr and memcpy rather than a call per byte.
std::string LinesToCrLf(const char* bytes, std::size_t length)
{
    const std::size_t end = TextEnd(bytes, length, {'\0'});
    std::string text;
    // The exact final size, as each LF grows by one byte: "a\nb" needs 3 + 1 = 4.
    text.reserve(end + static_cast<std::size_t>(std::count(bytes, bytes + end, '\n')));
    std::size_t from = 0;
    while (from < end) {
        const void* found = std::memchr(bytes + from, '\n', end - from);
        const std::size_t to = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes)
                                                : end;
        text.append(bytes + from, to - from);
        // A found LF lies before end, so equality means that none was left and the last run has
        // been copied.
        if (to == end)
            break;
        text.append("\r\n", 2);
        from = to + 1;
    }
    return text;
}

std::string CrLfToLines(const char* bytes, std::size_t length)
{
    const std::size_t end = TextEnd(bytes, length, {'\0', CtrlZ});
    std::string text;
    text.reserve(end);
    std::size_t from = 0;
    while (from < end) {
        const void* found = std::memchr(bytes + from, '\r', end - from);
        const std::size_t to = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes)
                                                : end;
        text.append(bytes + from, to - from);
        if (to == end)
            break;
        // A CR at the very end or before another character is kept. The bound is tested first, so
        // bytes[to + 1] is not read past the text.
        if (to + 1 >= end || bytes[to + 1] != '\n')
            text += '\r';
        // Steps over the CR alone; a following LF opens the next run. "a\r\nb\rc" thus becomes
        // "a\nb\rc".
        from = to + 1;
    }
    return text;
}

bool ReadClipboardText(HWND opener, std::string* text)
{
    if (!IsClipboardFormatAvailable(CF_TEXT) || !OpenClipboard(opener))
        return false;
    HANDLE block = GetClipboardData(CF_TEXT);
    const auto* bytes = block != nullptr ? static_cast<const char*>(GlobalLock(block)) : nullptr;
    if (bytes != nullptr) {
        const SIZE_T size = GlobalSize(block);
        // GlobalSize may exceed the size asked for at allocation, so the NUL marks the end;
        // without one the whole block counts as text.
        const void* nul = std::memchr(bytes, 0, size);
        text->assign(bytes, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : size);
        (void)GlobalUnlock(block);
    }
    (void)CloseClipboard();
    // The pointer is no longer valid here and is only compared with null. On false, text is left
    // as it was.
    return bytes != nullptr;
}

void PasteFromClipboard()
{
    TraceLogF(TracePixmaps, "PasteFromClipboard: entry ---> \n");
    WindowNode* root = FirstRoot();
    if (root == nullptr)
        return;
    // Text has priority: a DIB is considered only when no CF_TEXT is offered.
    if (IsClipboardFormatAvailable(CF_TEXT)) {
        TraceLogF(TracePixmaps, "PasteFromClipboard: Clipboard format is TEXT.\nPasteFromClipboard: OpenClipboard.\n");
        if (OpenClipboard(DisplayInfo.mainWindow)) {
            TraceLogF(TracePixmaps, "PasteFromClipboard: GetClipboardData\n");
            HANDLE block = GetClipboardData(CF_TEXT);
            const auto* bytes = block != nullptr ? static_cast<const char*>(GlobalLock(block)) : nullptr;
            // Declared outside the locked section, so that the property is stored from this copy
            // after the clipboard is closed.
            std::string lines;
            if (bytes != nullptr) {
                lines = CrLfToLines(bytes, GlobalSize(block));
                (void)GlobalUnlock(block);
            }
            TraceLogF(TracePixmaps, "PasteFromClipboard: CloseClipboard.\n");
            (void)CloseClipboard();
            if (lines.size() > MaximumBridgeText) {
                TraceLogF(TraceErrors, "PasteFromClipboard: text of %zu bytes is above %zu: not pasted\n",
                          lines.size(), MaximumBridgeText);
            } else if (bytes != nullptr) {
                // Storing the property can lead back to PutTextOnClipboard, which returns at once
                // while this is set.
                PasteInProgress = true;
                (void)SetWindowProperty(root, SelectionAtom(), StringAtom, 8, PropModeReplace,
                                        static_cast<std::uint32_t>(lines.size()), lines.data(), true);
                PasteInProgress = false;
                // Comes after the store, when the property holds text and no longer names the
                // pixmap of an earlier paste.
                FreeClipboardPixmap();
            }
        }
    } else if (IsClipboardFormatAvailable(CF_DIB)) {
        PasteBitmapFromClipboard(root);
    }
    TraceLogF(TracePixmaps, "PasteFromClipboard: exit <<< \n");
}

void PutTextOnClipboard(const void* bytes, std::size_t length)
{
    if (PasteInProgress)
        return;
    const std::string text = LinesToCrLf(static_cast<const char*>(bytes), length);
    // Measured after conversion: 16777216 bytes with a single LF become 16777217 and are refused.
    if (text.size() > MaximumBridgeText) {
        TraceLogF(TraceErrors, "PutTextOnClipboard: text of %zu bytes is above %zu: not copied\n", text.size(),
                  MaximumBridgeText);
        return;
    }
    // SetClipboardData requires movable memory; the extra byte holds the terminating NUL. Filling
    // the block before the clipboard is opened keeps the old contents if allocation fails.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
    if (block == nullptr) {
        TraceLogF(TraceErrors, "PutTextOnClipboard: GlobalAlloc of %zu bytes failed\n", text.size() + 1);
        return;
    }
    auto* memory = static_cast<char*>(GlobalLock(block));
    std::memcpy(memory, text.c_str(), text.size() + 1);
    (void)GlobalUnlock(block);
    // The block still belongs to this function here, so it is freed when the clipboard cannot be
    // opened.
    if (!OpenClipboard(DisplayInfo.mainWindow)) {
        (void)GlobalFree(block);
        return;
    }
    (void)EmptyClipboard();
    // On success the system owns the block, and freeing it here would destroy the clipboard's
    // data; after a failure it is still ours to free.
    if (SetClipboardData(CF_TEXT, block) == nullptr)
        (void)GlobalFree(block);
    (void)CloseClipboard();
}

void CopySelectionToClipboard()
{
    WindowNode* root = FirstRoot();
    const WindowProperty* property = root != nullptr ? FindWindowProperty(root, SelectionAtom()) : nullptr;
    if (property == nullptr)
        return;
    if (property->type == PixmapAtom) {
        // Only a format-32 value is a pixmap id.
        if (property->format != 32 || property->size == 0 || property->data == nullptr)
            return;
        std::uint32_t id = 0;
        // Copied bytewise, so the property's data need not be aligned for a 32-bit read.
        std::memcpy(&id, property->data, sizeof id);
        // The lookup also checks the type, so an id that names no pixmap leaves the clipboard
        // unchanged.
        if (auto* pixmap = static_cast<PixmapRecord*>(LookupResourceByType(id, ResourceTypePixmap)); pixmap != nullptr)
            PutPixmapOnClipboard(pixmap);
        return;
    }
    if (property->type != StringAtom)
        return;
    // The text is converted into a copy before the clipboard changes, and the clipboard's change
    // may store into this very property.
    const std::size_t length = static_cast<std::size_t>(property->format / 8) * property->size;
    PutTextOnClipboard(property->data != nullptr ? property->data : "", property->data != nullptr ? length : 0);
}

void ClearXSelection()
{
    WindowNode* root = FirstRoot();
    if (root == nullptr)
        return;
    // The property goes on existing; a later CopySelectionToClipboard finds the NUL at once and
    // puts empty text on the clipboard.
    const char zero = '\0';
    (void)SetWindowProperty(root, SelectionAtom(), StringAtom, 8, PropModeReplace, 1, &zero, true);
}

void ClearWindowsClipboard()
{
    // Fails while another program holds the clipboard open, and its contents then stay.
    if (!OpenClipboard(DisplayInfo.mainWindow))
        return;
    (void)EmptyClipboard();
    (void)CloseClipboard();
}
