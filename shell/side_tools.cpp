/*
 * Builds command lines for the side tools and starts them. The argument functions read the
 * configuration name or ServerConfig at the time of the call and return a finished argument
 * string, which LaunchSideTool can put behind the tool's name. Names taken from the configuration
 * pass through QuoteArgument, so that spaces in them do not split the argument. A tool that cannot
 * be started ends in a message box.
 */
#include "shell/side_tools.h"

#include <cstdio>
#include <cstring>

#include "server/os/memory.h"
#include "shell/apply_config.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/resource_texts.h"
#include "win32/kernel32/process.h"
#include "win32/user32/message_box.h"

using namespace win32;

namespace {

constexpr UINT StringCannotExecute = 377;
constexpr UINT StringErrorCaption = 379;
constexpr const char* CannotExecuteText = "Cannot execute command\n%s";
constexpr const char* ErrorCaptionText = "Error";

// The box's text: the command line in place of the first "%s" only, so that a resource text
// is never a format of its own.
std::string CannotExecuteMessage(const std::string& commandLine)
{
    std::string text = ResourceText(StringCannotExecute, CannotExecuteText);
    // A text without "%s" is shown as it stands, without the command line.
    if (const std::size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, commandLine);
    return text;
}

bool Empty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

}  // namespace

std::string QuoteArgument(const char* text)
{
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char* at = text != nullptr ? text : ""; *at != '\0'; ++at) {
        if (*at == '\\') {
            // Held back until the next character shows whether they need doubling.
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        quoted.append(*at == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += *at;
    }
    // Before the closing quote too, so that it closes.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

std::string ConfigurationToolArguments()
{
    return Empty(ConfigurationName) ? "-default" : "-config " + QuoteArgument(ConfigurationName);
}

std::string ApplicationManagerArguments()
{
    const char* session = ServerConfig.Session;
    return Empty(session) ? "-noxserver" : QuoteArgument(session) + " -edit -noxserver";
}

std::string SessionArguments()
{
    return QuoteArgument(ServerConfig.Session) + " -noxserver";
}

std::string KeymapEditorArguments()
{
    const char* keymap = ServerConfig.KeymapFileName;
    return Empty(keymap) ? std::string() : QuoteArgument(keymap);
}

void LaunchSideTool(const char* tool, const char* arguments, HWND owner)
{
    char* path = BuildFilePath(ServerConfig.DefaultDirectory, tool, "exe");
    std::string commandLine = std::string(tool) + " " + (arguments != nullptr ? arguments : "");
    STARTUPINFO startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcess takes a writable command line, hence the string's own buffer; the error text
    // below is built anew rather than from it.
    if (path != nullptr && CreateProcess(path, commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                                         nullptr, nullptr, &startup, &process)) {
        // Closing the handles does not end the tool; it keeps them from piling up in the server.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        const std::string text =
            CannotExecuteMessage(std::string(tool) + " " + (arguments != nullptr ? arguments : ""));
        const std::string caption = ResourceText(StringErrorCaption, ErrorCaptionText);
        MessageBox(owner, text.c_str(), caption.c_str(), MB_OK);
    }
    xfree(path);
}
