#pragma once

// The side tools: separate programs in DefaultDirectory that the menu starts ("Hestara.exe"
// the configuration editor, "Lunomi.exe" the application manager, "Tarvik.exe" the keymap
// editor, "Zolmer.exe" the trace recorder), and the session the server starts each
// generation through "Lunomi.exe".

#include <string>

#include "win32/base/types.h"

// Starts DefaultDirectory's "<tool>.exe" with the command line "<tool> <arguments>" and does
// not wait for it; a failure shows "Cannot execute command" with the line, owned by `owner`.
void LaunchSideTool(const char* tool, const char* arguments, win32::HWND owner);

// A text as one argument of a command line: in double quotes, as the run-time library's rules
// give it back whole (a quote inside escaped, backslashes before a quote or the end doubled).
[[nodiscard]] std::string QuoteArgument(const char* text);

// The arguments of the tools: the configuration editor's ("-config" and the configuration in
// use, "-default" for the default one), the application manager's from the menu and at each
// generation, the keymap editor's.
[[nodiscard]] std::string ConfigurationToolArguments();
[[nodiscard]] std::string ApplicationManagerArguments();
[[nodiscard]] std::string SessionArguments();
[[nodiscard]] std::string KeymapEditorArguments();
