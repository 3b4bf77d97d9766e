#include "server/os/fatal_error.h"

#include "win32/user32/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gdi/abort_ddx.h"
#include "server/os/log.h"
#include "server/os/string_ids.h"
#include "win32/user32/message_box.h"
#include "win32/user32/strings.h"

volatile std::sig_atomic_t dispatchFlags = 0;
volatile std::sig_atomic_t yieldNow = 0;
bool CoreDumpOnFatal = false;
win32::HMODULE ResourceModule = nullptr;

namespace {

char titleText[256];
char formatText[1024];

// A process that ends through the fatal path still holds what it was using; that is not a
// leak, so the sanitizer's leak check is skipped for it.
bool endingThroughFatalPath = false;

void LoadTitle(int titleId)
{
    if (win32::LoadString(ResourceModule, static_cast<win32::UINT>(titleId), titleText, sizeof titleText) == 0)
        std::strcpy(titleText, "Error");
}

// Formats the text of string `id` (or the text saying it is missing) into the shared log text,
// which records it, and shows it in a box titled with string `titleId`.
void ShowErrorBox(int titleId, int id, std::va_list arguments)
{
    LoadTitle(titleId);
    if (win32::LoadString(ResourceModule, static_cast<win32::UINT>(id), formatText, sizeof formatText) != 0) {
        ServerLogV(formatText, arguments);
    } else {
        const bool haveMissingText =
            win32::LoadString(ResourceModule, StringMissingFormat, formatText, sizeof formatText) != 0;
        ServerLogF(haveMissingText ? formatText : "Cannot load error dialog format - Error %d", id);
    }
    win32::MessageBox(nullptr, ServerLogText(), titleText, win32::MB_OK | win32::MB_ICONERROR);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used)) int __lsan_is_turned_off()
{
    return endingThroughFatalPath ? 1 : 0;
}
#endif

void FatalErrorById(int id, ...)
{
    std::va_list arguments;
    va_start(arguments, id);
    ShowErrorBox(StringFatalErrorTitle, id, arguments);
    va_end(arguments);
    ExitAfterFatalError();
}

void FatalErrorText(const char* format, ...)
{
    LoadTitle(StringFatalErrorTitle);
    std::va_list arguments;
    va_start(arguments, format);
    ServerLogV(format, arguments);
    va_end(arguments);
    win32::MessageBox(nullptr, ServerLogText(), titleText, win32::MB_OK | win32::MB_ICONERROR);
    ExitAfterFatalError();
}

void ErrorBoxById(int id, ...)
{
    std::va_list arguments;
    va_start(arguments, id);
    ShowErrorBox(StringErrorTitle, id, arguments);
    va_end(arguments);
}

void ExitAfterFatalError()
{
    endingThroughFatalPath = true;
    AbortDDX();
    std::fflush(stderr);
    if (CoreDumpOnFatal)
        std::abort();
    std::exit(1);
}

void EndProcessEarly(int status)
{
    endingThroughFatalPath = true;
    std::fflush(stderr);
    std::exit(status);
}

void RequestTerminate()
{
    yieldNow = 1;
    dispatchFlags = dispatchFlags | TerminateRequested;
    win32::WakeMessageWait();  // the server may be asleep in the wait
}

void RequestReset()
{
    yieldNow = 1;
    dispatchFlags = dispatchFlags | ResetRequested;
    win32::WakeMessageWait();
}
