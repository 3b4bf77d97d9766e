/*
 * Records the messages that reach windows of one shared class and lets a test replace the default
 * answer to chosen messages. The window procedure is a plain function, so it finds the live
 * recorder through a file-level pointer that the constructor sets and the destructor clears. One
 * recorder at a time therefore receives messages, and with none set the procedure falls back to
 * DefWindowProc.
 */
#include "tests/win32/window_recorder.h"

#include <algorithm>

namespace ovx::test {

namespace {

MessageRecorder* current = nullptr;

win32::LRESULT RecordingProcedure(win32::HWND hwnd, win32::UINT message, win32::WPARAM wParam, win32::LPARAM lParam)
{
    if (current == nullptr)
        return win32::DefWindowProc(hwnd, message, wParam, lParam);
    const RecordedMessage record{hwnd, message, wParam, lParam};
    // Recorded before it is handled, so messages sent from inside the handling land after the one
    // that caused them. The handler gets the local record, which stays valid when such nested
    // messages make the vector grow.
    current->records.push_back(record);
    if (const auto handler = current->overrides.find(message); handler != current->overrides.end())
        return handler->second(record);
    return win32::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

const char* RecorderClass()
{
    // Registration is tried once per process and its result kept, so after a failure each later
    // call returns null.
    static const bool registered = [] {
        win32::WNDCLASS description{};
        description.lpfnWndProc = RecordingProcedure;
        description.lpszClassName = "Recorder";
        return win32::RegisterClass(&description) != 0;
    }();
    return registered ? "Recorder" : nullptr;
}

MessageRecorder::MessageRecorder()
{
    current = this;
    RecorderClass();
}

MessageRecorder::~MessageRecorder()
{
    // Handlers may refer to a test's locals, so they go before the destruction below sends its
    // messages.
    overrides.clear();
    for (win32::HWND hwnd : created) {
        // Destroying a parent or owner earlier in the loop may already have taken this window.
        if (win32::IsWindow(hwnd))
            win32::DestroyWindow(hwnd);
    }
    // Drain what the windows left behind, so the next test starts with an empty queue.
    win32::MSG message;
    while (win32::PeekMessage(&message, nullptr, 0, 0, win32::PM_REMOVE)) {
    }
    current = nullptr;
}

std::vector<win32::UINT> MessageRecorder::MessagesOf(win32::HWND hwnd, const std::vector<win32::UINT>& kept) const
{
    std::vector<win32::UINT> messages;
    for (const RecordedMessage& record : records) {
        if (record.hwnd == hwnd && (kept.empty() || std::find(kept.begin(), kept.end(), record.message) != kept.end()))
            messages.push_back(record.message);
    }
    return messages;
}

std::vector<RecordedMessage> MessageRecorder::RecordsOf(win32::HWND hwnd) const
{
    std::vector<RecordedMessage> result;
    for (const RecordedMessage& record : records) {
        if (record.hwnd == hwnd)
            result.push_back(record);
    }
    return result;
}

void MessageRecorder::Override(win32::UINT message, std::function<win32::LRESULT(const RecordedMessage&)> handler)
{
    overrides[message] = std::move(handler);
}

win32::HWND MessageRecorder::Create(const char* text, win32::DWORD style, win32::DWORD exStyle, win32::HWND parent,
                                    int x, int y, int width, int height, win32::UINT_PTR id)
{
    win32::HWND hwnd = win32::CreateWindowEx(exStyle, RecorderClass(), text, style, x, y, width, height, parent,
                                             reinterpret_cast<win32::HMENU>(id), nullptr, nullptr);
    if (hwnd != nullptr)
        created.push_back(hwnd);
    return hwnd;
}

}  // namespace ovx::test
