#pragma once

// Between the control channel's socket side and its commands.

#include "win32/base/types.h"

#include <string>
#include <vector>

namespace win32::desktop {

struct CommandOutcome {
    std::string answer;
    bool waitForIdle;  // send the answer once nothing posted is left
};

CommandOutcome ExecuteControlCommand(const std::string& line);
// The keyboard, mouse and screen commands; false for a command that is none of them.
bool ExecuteInputCommand(const std::vector<std::string>& words, std::string* answer);
// The dialog and lookups commands; false for another command.
bool ExecuteDialogCommand(const std::vector<std::string>& words, std::string* answer);
// The menu, scrollbar, processes and winhelp commands; false for another command. A menu
// choice asks for the answer to wait until what it posted is handled.
bool ExecuteProgramCommand(const std::vector<std::string>& words, std::string* answer, bool* waitForIdle);
// The gdi command; false for another command.
bool ExecuteGdiCommand(const std::vector<std::string>& words, std::string* answer);

// The clipboard command; the whole line, since text keeps its blanks.
std::string ExecuteClipboardCommand(const std::string& line, const std::vector<std::string>& words);

// Shared by the commands: the words of a line, a window by handle or "class:<name>", and the
// two kinds of answer.
std::vector<std::string> Words(const std::string& line);
bool ParseWindow(const std::string& text, HWND* hwnd);
std::string Ok(const std::vector<std::string>& lines = {});
std::string Error(const std::string& reason);
// Text in double quotes with \\ \" \n \t \r and \xHH for other bytes outside 0x20-0x7E.
std::string QuoteText(const std::string& text);

}  // namespace win32::desktop
