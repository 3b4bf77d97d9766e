#pragma once

// What the window manager's properties make of a top-level's Windows window: its title, its
// WM_STATE, its icon, and the owned dialog box a transient window becomes.

#include <cstdint>

#include "win32/base/types.h"

struct WindowNode;

// WM_HINTS flags the record keeps.
constexpr std::uint32_t HintInitialState = 2;
constexpr std::uint32_t HintIconPixmap = 4;
constexpr std::uint32_t HintIconMask = 0x20;
constexpr std::uint32_t IconicState = 3;
// The longest window text a property gives.
constexpr int TitleLimit = 255;

// The window text becomes the first 255 bytes of WM_NAME (nothing when there is none).
void SetTitleFromWmName(WindowNode* window);
// The window text becomes the first 255 bytes of the property, or empty.
void SetTitleFromProperty(WindowNode* window, std::uint32_t name);
// Local WM mode: a top-level's WM_STATE (when it has one) becomes {state, its old second value}.
void SetWmStateProperty(WindowNode* window, std::uint32_t state);
// Whether the window may become a dialog box owned by `owner`: never over itself, its own
// descendants, or a window whose chain of owners leads back to it.
[[nodiscard]] bool MayBeOwnedBy(WindowNode* window, WindowNode* owner);
void MakeDialog(WindowNode* window, WindowNode* parent);
// A new Windows window of those styles for the top-level, owned by the owner's when given, with
// every property but WM_TRANSIENT_FOR applied to it again.
win32::HWND RecreateTopLevelHwnd(WindowNode* window, win32::DWORD style, win32::DWORD exStyle, WindowNode* owner);
// The dialog box's owner is going: it keeps a Windows window of its own, owned by none.
void ReleaseFromOwner(WindowNode* window);
// Every property of `from` but WM_TRANSIENT_FOR applied to `to`'s Windows window (set again
// on `to`, without PropertyNotify, when they differ).
void CopyPropertiesExceptTransient(WindowNode* from, WindowNode* to);
// The icon from the WM_HINTS icon pixmap (flag 1), with its mask (2 or 3).
void MakeIconFromHints(WindowNode* window, int flag);
