#pragma once

// A window class whose procedure records every message before passing it on, for tests
// that check what the platform sends and in which order.

#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

#include <functional>
#include <map>
#include <vector>

namespace ovx::test {

struct RecordedMessage {
    win32::HWND hwnd;
    win32::UINT message;
    win32::WPARAM wParam;
    win32::LPARAM lParam;
};

// Registered on first use under the name "Recorder".
const char* RecorderClass();

class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();  // destroys the windows still alive and forgets the overrides

    // The messages of one window, in order, optionally only those in `kept`.
    std::vector<win32::UINT> MessagesOf(win32::HWND hwnd, const std::vector<win32::UINT>& kept = {}) const;
    std::vector<RecordedMessage> RecordsOf(win32::HWND hwnd) const;
    void Clear() { records.clear(); }
    // Answers `message` for every window with `handler` instead of DefWindowProc.
    void Override(win32::UINT message, std::function<win32::LRESULT(const RecordedMessage&)> handler);

    win32::HWND Create(const char* text, win32::DWORD style, win32::DWORD exStyle = 0, win32::HWND parent = nullptr,
                       int x = 10, int y = 20, int width = 300, int height = 200, win32::UINT_PTR id = 0);

    std::vector<RecordedMessage> records;
    std::map<win32::UINT, std::function<win32::LRESULT(const RecordedMessage&)>> overrides;
    std::vector<win32::HWND> created;
};

}  // namespace ovx::test
