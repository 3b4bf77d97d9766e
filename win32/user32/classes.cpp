/*
 * Keeps the process's window classes and answers registration, lookup and class-word calls.
 * Registry builds the list on first use with the built-in control classes already in it; both
 * register calls end in user::Register, which checks the description and adds a class. FindClass
 * serves names and atoms alike. Windows point to their class, so the list owns classes through
 * unique_ptr, which keeps their addresses fixed while the vector grows, and UnregisterClass
 * refuses a class that still has windows.
 */
#include "win32/base/errors.h"
#include "win32/user32/controls.h"
#include "win32/user32/dialogs.h"
#include "win32/user32/scrollbars.h"
#include "win32/user32/window_state.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace win32 {

namespace user {

namespace {

struct ClassRegistry {
    std::vector<std::unique_ptr<WindowClass>> classes;
    // Counts up and is not taken back on unregistering, so an old atom cannot come to mean a new
    // class. The four built-in classes take 0xC000 to 0xC003, and the program's first gets 0xC004.
    ATOM nextAtom = 0xC000;
};

ClassRegistry& Registry()
{
    // The initializer runs once and fills a local registry; it must not call Registry or
    // FindClass, which would enter the same initialization again.
    static ClassRegistry registry = [] {
        ClassRegistry made;
        // The scroll bar control is the system's class.
        auto scrollBar = std::make_unique<WindowClass>();
        scrollBar->name = "SCROLLBAR";
        scrollBar->atom = made.nextAtom++;
        scrollBar->style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_PARENTDC;
        scrollBar->procedure = ScrollBarProc;
        scrollBar->builtIn = true;
        made.classes.push_back(std::move(scrollBar));
        // The controls and the dialog class of dialogs.h.
        const struct {
            const char* name;
            UINT style;
            WNDPROC procedure;
        } controls[] = {
            {"LISTBOX", CS_GLOBALCLASS | CS_DBLCLKS | CS_PARENTDC, ListBoxProcedure},
            {"BUTTON", CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS | CS_PARENTDC, ButtonProcedure},
            {WC_DIALOG, CS_GLOBALCLASS | CS_DBLCLKS | CS_SAVEBITS, DefDlgProc},
        };
        for (const auto& control : controls) {
            auto builtIn = std::make_unique<WindowClass>();
            builtIn->name = control.name;
            builtIn->atom = made.nextAtom++;
            builtIn->style = control.style;
            builtIn->procedure = control.procedure;
            builtIn->builtIn = true;
            made.classes.push_back(std::move(builtIn));
        }
        return made;
    }();
    return registry;
}

// A pointer value below 0x10000 is an atom, not an address. Null passes this test too, so callers
// check for it first.
bool IsAtomName(LPCSTR name)
{
    return reinterpret_cast<ULONG_PTR>(name) < 0x10000;
}

ATOM Register(const WNDCLASSEX& description)
{
    // The order matters: null and atoms are ruled out before the name is read as a string.
    if (description.lpfnWndProc == nullptr || description.lpszClassName == nullptr ||
        IsAtomName(description.lpszClassName) || description.lpszClassName[0] == '\0' ||
        std::strlen(description.lpszClassName) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Names are compared without regard to case, and against the built-in ones too, so "button" is
    // refused as taken.
    if (FindClass(description.lpszClassName) != nullptr) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ClassRegistry& registry = Registry();
    // 0xFFFE is the last atom given. Handing out 0xFFFF as well would wrap the 16-bit counter to
    // 0, the value that reports failure.
    if (registry.nextAtom == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto made = std::make_unique<WindowClass>();
    made->name = description.lpszClassName;
    made->atom = registry.nextAtom++;
    made->style = description.style;
    made->procedure = description.lpfnWndProc;
    made->instance = description.hInstance;
    made->icon = description.hIcon;
    made->smallIcon = description.hIconSm;
    made->cursor = description.hCursor;
    made->background = description.hbrBackground;
    // A menu given by number is not kept, as there is no text to copy.
    if (description.lpszMenuName != nullptr && !IsAtomName(description.lpszMenuName))
        made->menuName = description.lpszMenuName;
    // Read before the move, which leaves `made` empty.
    const ATOM atom = made->atom;
    registry.classes.push_back(std::move(made));
    return atom;
}

}  // namespace

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Cuts the text to fit and ends it with a zero byte: "SCROLLBAR" into 5 bytes gives "SCRO" and
// answers 4. The capacity must be at least 1, or capacity - 1 wraps around.
int CopyText(const std::string& text, LPSTR buffer, std::size_t capacity)
{
    const std::size_t copied = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(copied);
}

// Answers null without setting the last error; that is left to the callers, which report different
// errors.
WindowClass* FindClass(LPCSTR name)
{
    if (name == nullptr)
        return nullptr;
    for (const auto& windowClass : Registry().classes) {
        if (IsAtomName(name) ? windowClass->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name))
                             : EqualsIgnoringCase(windowClass->name, name))
            return windowClass.get();
    }
    return nullptr;
}

}  // namespace user

using user::FindClass;
using user::LookupWindow;
using user::Window;
using user::WindowClass;

ATOM RegisterClass(const WNDCLASS* lpWndClass)
{
    if (lpWndClass == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEX description{};
    description.cbSize = sizeof description;
    description.style = lpWndClass->style;
    description.lpfnWndProc = lpWndClass->lpfnWndProc;
    description.cbClsExtra = lpWndClass->cbClsExtra;
    description.cbWndExtra = lpWndClass->cbWndExtra;
    description.hInstance = lpWndClass->hInstance;
    description.hIcon = lpWndClass->hIcon;
    description.hCursor = lpWndClass->hCursor;
    description.hbrBackground = lpWndClass->hbrBackground;
    description.lpszMenuName = lpWndClass->lpszMenuName;
    description.lpszClassName = lpWndClass->lpszClassName;
    return user::Register(description);
}

ATOM RegisterClassEx(const WNDCLASSEX* lpWndClassEx)
{
    // The size tells which layout the caller filled in; any other is refused before the remaining
    // fields are read.
    if (lpWndClassEx == nullptr || lpWndClassEx->cbSize != sizeof(WNDCLASSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return user::Register(*lpWndClassEx);
}

BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE)
{
    WindowClass* windowClass = FindClass(lpClassName);
    // A built-in class is reported as if it did not exist, so the controls cannot be removed.
    if (windowClass == nullptr || windowClass->builtIn) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (windowClass->windowCount > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    auto& classes = user::Registry().classes;
    // Erasing the unique_ptr frees the class, so windowClass must not be used after this.
    std::erase_if(classes, [&](const auto& entry) { return entry.get() == windowClass; });
    return TRUE;
}

int GetClassName(HWND hWnd, LPSTR lpClassName, int nMaxCount)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpClassName == nullptr || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A window without a class carries its name itself.
    const std::string& name = window->windowClass != nullptr ? window->windowClass->name : window->className;
    return user::CopyText(name, lpClassName, static_cast<std::size_t>(nMaxCount));
}

namespace {

DWORD HandleBits(const void* handle)
{
    // Handles are small integers, so they survive the trip through a 32-bit class word.
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(handle));
}

// Going through DWORD stops sign extension: the bits 0x80000001 come in as a negative LONG and
// would otherwise widen to 0xFFFFFFFF80000001 on a 64-bit build.
template <typename Handle>
Handle HandleFromBits(LONG value)
{
    return reinterpret_cast<Handle>(static_cast<ULONG_PTR>(static_cast<DWORD>(value)));
}

}  // namespace

// Zero is also the answer for a null handle or a style without bits, so it is not by itself a sign
// of failure.
DWORD GetClassLong(HWND hWnd, int nIndex)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->windowClass == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const WindowClass* windowClass = window->windowClass;
    switch (nIndex) {
    case GCL_HICON:
        return HandleBits(windowClass->icon);
    case GCL_HCURSOR:
        return HandleBits(windowClass->cursor);
    case GCL_HBRBACKGROUND:
        return HandleBits(windowClass->background);
    case GCL_STYLE:
        return windowClass->style;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

// Changes the class itself, so the new value holds for its other windows too. The old handle is
// answered, not destroyed, which leaves its fate to the caller; nothing is redrawn here.
DWORD SetClassLong(HWND hWnd, int nIndex, LONG dwNewLong)
{
    Window* window = LookupWindow(hWnd);
    if (window == nullptr || window->windowClass == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WindowClass* windowClass = window->windowClass;
    DWORD previous = 0;
    switch (nIndex) {
    case GCL_HICON:
        previous = HandleBits(windowClass->icon);
        windowClass->icon = HandleFromBits<HICON>(dwNewLong);
        break;
    case GCL_HCURSOR:
        previous = HandleBits(windowClass->cursor);
        windowClass->cursor = HandleFromBits<HCURSOR>(dwNewLong);
        break;
    case GCL_HBRBACKGROUND:
        previous = HandleBits(windowClass->background);
        windowClass->background = HandleFromBits<HBRUSH>(dwNewLong);
        break;
    case GCL_STYLE:
        previous = windowClass->style;
        windowClass->style = static_cast<UINT>(dwNewLong);
        break;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

}  // namespace win32
