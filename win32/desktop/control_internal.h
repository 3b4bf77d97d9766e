#pragma once

// Between the control channel's socket side and its commands.

#include <string>

namespace win32::desktop {

struct CommandOutcome {
    std::string answer;
    bool waitForIdle;  // send the answer once nothing posted is left
};

CommandOutcome ExecuteControlCommand(const std::string& line);
// Text in double quotes with \\ \" \n \t \r and \xHH for other bytes outside 0x20-0x7E.
std::string QuoteText(const std::string& text);

}  // namespace win32::desktop
