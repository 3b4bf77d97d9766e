/*
 * Turns one line of text from the control channel into an action on the program's windows, clock,
 * message boxes and the like, and into a text answer. ExecuteControlCommand splits the line into
 * words, picks a handler by the first word and returns its answer with a flag that tells the
 * channel whether to hold that answer until no posted messages remain. Answers are built through
 * Ok and Error, so a reader can tell where one ends. Commands that stand for a click on a window
 * only post a system command, so their ok comes before the window has acted; a following idle
 * waits for that.
 */
#include "win32/desktop/control_internal.h"
#include "win32/desktop/desktop.h"

#include "win32/base/clock.h"
#include "win32/kernel32/sound.h"
#include "win32/user32/clipboard.h"
#include "win32/user32/foreign_windows.h"
#include "win32/desktop/framebuffer.h"
#include "win32/gdi32/gdi32.h"
#include "win32/user32/input.h"
#include "win32/user32/painting.h"
#include "win32/user32/user_drag.h"
#include "win32/user32/window_listing.h"
#include "win32/user32/windows.h"
#include "win32/user32/messages.h"
#include "win32/user32/scripted_answers.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace win32::desktop {

// Splits at any run of white space and drops it, so no word is empty and a blank line gives an
// empty list. An argument with a space in it cannot survive this, which is why a handler that
// takes free text also needs the raw line.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

namespace {

std::string Hex(std::uint64_t value)
{
    // The longest result is 0x and 16 digits with the closing null, 19 characters, so nothing is
    // cut.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// A null handle comes out as 0x0, which is how a window without an owner or parent shows in the
// listing.
std::string HandleText(HWND hwnd)
{
    return Hex(reinterpret_cast<std::uintptr_t>(hwnd));
}

std::string RectText(const RECT& rect)
{
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
           std::to_string(rect.bottom);
}

// A number in C notation (decimal, 0x hex, a leading minus); false for anything else.
bool ParseNumber(const std::string& text, long long* value)
{
    if (text.empty())
        return false;
    // strtoull reports overflow only through errno and never clears it, so a value left by an
    // earlier call would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    // The minus is taken off first so that the magnitude can be checked by itself. Base 0 picks
    // the notation from the prefix: 0x10 gives 16, and a leading zero means octal, so 010 gives 8.
    const unsigned long long magnitude = std::strtoull(text.c_str() + (negative ? 1 : 0), &end, 0);
    // Anything left after the digits makes the text no number, as in 12ab. A lone minus needs its
    // own test: strtoull then sees an empty string, and its end pointer rests on the closing null
    // as if all had been read.
    if (errno != 0 || end == nullptr || *end != '\0' || (negative && text.size() == 1))
        return false;
    // A negative number may reach 2^63 in magnitude, one more than the largest positive signed
    // value. So -1 has magnitude 1 and becomes 0 - 1, all bits set, which reads back as -1;
    // 0xFFFFFFFFFFFFFFFF ends as the same value.
    constexpr unsigned long long largestNegative = 1ull << 63;
    if (negative && magnitude > largestNegative)
        return false;
    // Negated as unsigned, so the most negative value needs no signed overflow; above the
    // signed range a value wraps, as a 64-bit message parameter would.
    *value = static_cast<long long>(negative ? 0 - magnitude : magnitude);
    return true;
}

}  // namespace

// Takes either class:<name> or a handle as a number, the form HandleText prints. The output may be
// written even when the result is false, so callers use it only after true.
bool ParseWindow(const std::string& text, HWND* hwnd)
{
    if (text.rfind("class:", 0) == 0) {
        *hwnd = FindWindowOfClass(text.substr(6));
        return *hwnd != nullptr;
    }
    long long value = 0;
    // The range is checked before the cast to a handle, so zero, negative and wrapped values never
    // reach IsWindow.
    if (!ParseNumber(text, &value) || value <= 0 || value > 0x7FFFFFFF)
        return false;
    *hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
    return IsWindow(*hwnd) != FALSE;
}

std::string Ok(const std::vector<std::string>& lines)
{
    std::string answer = "ok\n";
    for (const std::string& line : lines)
        answer += line + "\n";
    return answer + ".\n";
}

// A failure is a single line with no closing dot, so a reader must look at the first word before
// it waits for more.
std::string Error(const std::string& reason)
{
    return "error " + reason + "\n";
}

namespace {

std::string ListWindows()
{
    std::vector<std::string> lines;
    for (const WindowSnapshot& w : SnapshotWindows()) {
        // Only the class and the text can hold spaces or newlines, so they alone are quoted; the
        // other fields can be split at spaces.
        lines.push_back(HandleText(w.hwnd) + " class=" + QuoteText(w.className) + " text=" + QuoteText(w.text) +
                        " window=" + RectText(w.window) + " client=" + RectText(w.client) + " style=" + Hex(w.style) +
                        " exstyle=" + Hex(w.exStyle) + " visible=" + (w.visible ? "1" : "0") +
                        " minimized=" + ((w.style & WS_MINIMIZE) ? "1" : "0") +
                        " maximized=" + ((w.style & WS_MAXIMIZE) ? "1" : "0") + " active=" + (w.active ? "1" : "0") +
                        " foreign=" + (w.foreign ? "1" : "0") + " owner=" + HandleText(w.owner) +
                        " parent=" + HandleText(w.parent) + " icon=" + (w.bigIcon != nullptr ? "1" : "0"));
    }
    return Ok(lines);
}

// Messages whose parameters point into the receiver's memory: a number typed from outside
// can only point at nothing, so they are refused rather than handed to a window procedure.
bool CarriesPointer(UINT message)
{
    constexpr UINT pointerMessages[] = {WM_CREATE,     WM_NCCREATE,          WM_SETTEXT,          WM_GETTEXT,
                                        WM_NCCALCSIZE, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_GETMINMAXINFO};
    for (UINT pointerMessage : pointerMessages) {
        if (message == pointerMessage)
            return true;
    }
    return false;
}

// Serves both post and send, told apart by the first word. A post answers as soon as the message
// is queued; a send answers after the window has handled it, with the result as a signed decimal
// number.
std::string DeliverMessage(const std::vector<std::string>& words)
{
    if (words.size() != 5)
        return Error("usage: " + words[0] + " <window> <msg> <wParam> <lParam>");
    HWND hwnd = nullptr;
    if (!ParseWindow(words[1], &hwnd))
        return Error("no such window");
    long long message = 0, wParam = 0, lParam = 0;
    // The message must fit 32 bits, since the cast to UINT would otherwise cut it to a different
    // message. The two parameters may use all 64 bits.
    if (!ParseNumber(words[2], &message) || message < 0 || message > 0xFFFFFFFFll || !ParseNumber(words[3], &wParam) ||
        !ParseNumber(words[4], &lParam))
        return Error("bad number");
    if (CarriesPointer(static_cast<UINT>(message)))
        return Error("the message carries a pointer");
    if (words[0] == "post") {
        if (!PostMessage(hwnd, static_cast<UINT>(message), static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)))
            return Error("the queue refused the message");
        return Ok();
    }
    // SendMessage can run a window procedure before it returns, so windows and even control
    // connections may have changed by then; nothing looked up earlier is used after this call.
    const LRESULT result =
        SendMessage(hwnd, static_cast<UINT>(message), static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    return Ok({std::to_string(static_cast<long long>(result))});
}

// Packs x into the low word and y into the high word. Going through 16 signed bits keeps negative
// positions in two's complement: x -5 and y 10 give 0x000AFFFB.
LPARAM CursorParameter(POINT cursor)
{
    return MAKELPARAM(static_cast<WORD>(static_cast<std::int16_t>(cursor.x)),
                      static_cast<WORD>(static_cast<std::int16_t>(cursor.y)));
}

std::string CloseWindowBox(const std::vector<std::string>& words)
{
    HWND hwnd = nullptr;
    if (words.size() != 2 || !ParseWindow(words[1], &hwnd))
        return Error(words.size() != 2 ? "usage: close <window>" : "no such window");
    if (IsForeignWindow(hwnd))
        return Error("not a window of this program");
    // What a click on the close box does: the system command, with where the cursor was.
    if (!PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, CursorParameter(CloseBoxPosition(hwnd))))
        return Error("the queue refused the message");
    return Ok();
}

// move <window> <x> <y>, size <window> <width> <height>: the hand presses the caption or the
// sizing corner and lets go where the window's outer corner, or its outer size, is asked for.
std::string Drag(const std::vector<std::string>& words)
{
    const bool move = words[0] == "move";
    HWND hwnd = nullptr;
    long long a = 0, b = 0;
    if (words.size() != 4)
        return Error(move ? "usage: move <window> <x> <y>" : "usage: size <window> <width> <height>");
    if (!ParseWindow(words[1], &hwnd))
        return Error("no such window");
    if (IsForeignWindow(hwnd))
        return Error("not a window of this program");
    // A position may be negative, a width or height may not. The upper limit keeps both within
    // signed 16 bits.
    const long long least = move ? -32768 : 0;
    if (!ParseNumber(words[2], &a) || !ParseNumber(words[3], &b) || a < least || b < least || a > 32767 || b > 32767)
        return Error("bad number");
    RECT window{};
    if (!GetWindowRect(hwnd, &window))
        return Error("no such window");
    // A move keeps the size and a size keeps the top left corner. For a window at 10,20,110,70,
    // move to 300 200 gives 300,200,400,250, while size 300 200 gives 10,20,310,220.
    const RECT target =
        move ? RECT{static_cast<LONG>(a), static_cast<LONG>(b), static_cast<LONG>(a + window.right - window.left),
                    static_cast<LONG>(b + window.bottom - window.top)}
             : RECT{window.left, window.top, static_cast<LONG>(window.left + a), static_cast<LONG>(window.top + b)};
    // The plan goes in before the command is posted, so that it is already there when the window
    // comes to handle the command.
    PlanUserDrag(hwnd, move ? SC_MOVE : SC_SIZE, target);
    // The low bits say where the press was: HTCAPTION (2) for a move, WMSZ_BOTTOMRIGHT (8)
    // for a size.
    const WPARAM command = move ? SC_MOVE | 2 : SC_SIZE | 8;
    const POINT cursor = move ? CaptionGripPosition(hwnd) : SizingCornerPosition(hwnd);
    if (!PostMessage(hwnd, WM_SYSCOMMAND, command, CursorParameter(cursor)))
        return Error("the queue refused the message");
    return Ok();
}

// minimize, maximize, restore <window>: a click on that caption button.
std::string CaptionButton(const std::vector<std::string>& words)
{
    HWND hwnd = nullptr;
    if (words.size() != 2)
        return Error("usage: " + words[0] + " <window>");
    if (!ParseWindow(words[1], &hwnd))
        return Error("no such window");
    if (IsForeignWindow(hwnd))
        return Error("not a window of this program");
    const bool minimize = words[0] == "minimize";
    // The dispatcher passes only three names here, so whatever is neither minimize nor maximize is
    // restore.
    const WPARAM command = minimize ? SC_MINIMIZE : words[0] == "maximize" ? SC_MAXIMIZE : SC_RESTORE;
    // Maximize and restore are pressed at the same place, so both use 1.
    const POINT cursor = CaptionButtonPosition(hwnd, minimize ? 2 : 1);
    if (!PostMessage(hwnd, WM_SYSCOMMAND, command, CursorParameter(cursor)))
        return Error("the queue refused the message");
    return Ok();
}

// icon <window> <path>: the window's big icon as a PNG, drawn over grey (128, 128, 128) so that
// what it lets through shows apart from its black and its white.
std::string IconPicture(const std::vector<std::string>& words)
{
    HWND hwnd = nullptr;
    if (words.size() != 3)
        return Error("usage: icon <window> <path>");
    if (!ParseWindow(words[1], &hwnd))
        return Error("no such window");
    HICON icon = nullptr;
    // The icon comes from the same snapshot that the window listing uses, so a window listed with
    // icon=1 is one that this command can draw.
    for (const WindowSnapshot& w : SnapshotWindows()) {
        if (w.hwnd == hwnd)
            icon = w.bigIcon;
    }
    if (icon == nullptr)
        return Error("the window has no big icon");
    const int width = GetSystemMetrics(SM_CXICON);
    const int height = GetSystemMetrics(SM_CYICON);
    const HDC screen = GetDC(nullptr);
    const HDC dc = CreateCompatibleDC(screen);
    // Made from the screen and not from the new memory context, which starts with a monochrome
    // bitmap and would give a bitmap without colours.
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    bool drawn = false;
    if (dc != nullptr && bitmap != nullptr) {
        const HGDIOBJ previous = SelectObject(dc, bitmap);
        const HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
        const HGDIOBJ previousBrush = SelectObject(dc, grey);
        PatBlt(dc, 0, 0, width, height, PATCOPY);
        // The brush must be out of the context before it is deleted.
        SelectObject(dc, previousBrush);
        DeleteObject(grey);
        drawn = DrawIcon(dc, 0, 0, icon) != FALSE;
        // GetDIBits needs a bitmap that is not selected into a context, so the old one goes back
        // before the pixels are read.
        SelectObject(dc, previous);
        BITMAPINFO info{};
        // The negative height asks for rows from the top down, the order in which they are handed
        // to WritePng. With 32 bits a pixel the rows need no padding, so they fill the vector
        // without gaps.
        info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        drawn = drawn &&
                GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) == height;
    }
    // Reached whether or not the drawing worked, so the failure answer below leaves neither the
    // bitmap nor the context behind.
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    if (dc != nullptr)
        DeleteDC(dc);
    if (!drawn)
        return Error("cannot draw the icon");
    std::vector<std::uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (const std::uint32_t pixel : pixels) {
        // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0x00102030
        // becomes the bytes 0x10, 0x20, 0x30. The top byte is dropped.
        rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
        rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
        rgb.push_back(static_cast<std::uint8_t>(pixel));
    }
    if (!WritePng(words[2], width, height, rgb))
        return Error("cannot write the picture");
    return Ok();
}

std::string Clock(const std::vector<std::string>& words)
{
    if (words.size() == 2 && words[1] == "manual") {
        SetPlatformClockMode(ClockMode::Manual);
        return Ok();
    }
    if (words.size() == 2 && words[1] == "real") {
        SetPlatformClockMode(ClockMode::Real);
        return Ok();
    }
    long long milliseconds = 0;
    // A negative step is refused with the usage text, so this command cannot turn the clock back.
    if (words.size() == 3 && words[1] == "advance" && ParseNumber(words[2], &milliseconds) && milliseconds >= 0) {
        if (!AdvancePlatformClock(milliseconds))
            return Error("the clock is real");
        return Ok();
    }
    return Error("usage: clock manual|real|advance <ms>");
}

std::string Boxes()
{
    std::vector<std::string> lines;
    for (const ShownMessageBox& box : ShownMessageBoxes()) {
        lines.push_back("caption=" + QuoteText(box.caption) + " text=" + QuoteText(box.text) +
                        " type=" + Hex(box.type) + " answer=" + std::to_string(box.answer));
    }
    return Ok(lines);
}

std::string Beeps()
{
    std::vector<std::string> lines;
    for (const RecordedBeep& beep : TakeRecordedBeeps())
        lines.push_back(std::to_string(beep.frequency) + " " + std::to_string(beep.duration));
    return Ok(lines);
}

std::string Answer(const std::vector<std::string>& words)
{
    // Zero stands for both a wrong number of words and a name that is not known, so one test
    // covers the two.
    const int answer = words.size() == 2 ? MessageBoxAnswerFromName(words[1]) : 0;
    if (answer == 0)
        return Error("usage: answer ok|cancel|abort|retry|ignore|yes|no");
    if (!QueueMessageBoxAnswer(answer))
        return Error("too many answers waiting");
    return Ok();
}

// foreign add [class=<name>] [rect=<l>,<t>,<r>,<b>] [topmost] [viewer] [answer=<msg>,<wParam|*>,<result>]...
//             [text=<the rest of the line>]
std::string Foreign(const std::string& line, const std::vector<std::string>& words)
{
    if (words.size() == 3 && words[1] == "remove") {
        HWND hwnd = nullptr;
        if (!ParseWindow(words[2], &hwnd) || !RemoveForeignWindow(hwnd))
            return Error("no such foreign window");
        return Ok();
    }
    if (words.size() < 2 || words[1] != "add")
        return Error("usage: foreign add|remove ...");
    ForeignWindowDescription description;
    description.className = "ForeignWindow";
    bool viewer = false;
    // The text option runs to the end of the line with its spaces kept, so it is cut from the raw
    // line before the rest is split. For foreign add topmost text=a  b, the options end at topmost
    // and the text is a  b with both spaces. Options written after text= become part of the text.
    const std::size_t textAt = line.find(" text=");
    const std::string options = line.substr(0, textAt);
    if (textAt != std::string::npos)
        description.text = line.substr(textAt + 6);
    const std::vector<std::string> optionWords = Words(options);
    // Starts at 2 to skip the words foreign and add. A bad option returns from inside the loop,
    // before any window has been added.
    for (std::size_t index = 2; index < optionWords.size(); ++index) {
        const std::string& word = optionWords[index];
        if (word == "topmost") {
            description.topmost = true;
        } else if (word == "viewer") {
            viewer = true;
        } else if (word.rfind("class=", 0) == 0) {
            description.className = word.substr(6);
        } else if (word.rfind("rect=", 0) == 0) {
            long long values[4];
            std::istringstream parts(word.substr(5));
            std::string part;
            int count = 0;
            // The order of the tests matters: a value is compared only after ParseNumber has
            // filled it, since the array starts out unset. The range keeps the casts to LONG below
            // from changing a value.
            while (count < 4 && std::getline(parts, part, ',') && ParseNumber(part, &values[count]) &&
                   values[count] >= INT32_MIN && values[count] <= INT32_MAX)
                ++count;
            // Exactly four numbers are wanted: 1,2,3 stops with a count of 3, and 1,2,3,4,5 still
            // has a part to read.
            if (count != 4 || std::getline(parts, part, ','))
                return Error("bad rect");
            description.rect = RECT{static_cast<LONG>(values[0]), static_cast<LONG>(values[1]),
                                    static_cast<LONG>(values[2]), static_cast<LONG>(values[3])};
        } else if (word.rfind("answer=", 0) == 0) {
            std::istringstream parts(word.substr(7));
            std::string message, wParam, result;
            long long messageValue = 0, wParamValue = 0, resultValue = 0;
            if (!std::getline(parts, message, ',') || !std::getline(parts, wParam, ',') ||
                !std::getline(parts, result, ',') || !ParseNumber(message, &messageValue) ||
                !ParseNumber(result, &resultValue) || (wParam != "*" && !ParseNumber(wParam, &wParamValue)))
                return Error("bad answer");
            // Adds to the list, so this option may be given several times. For answer=0x401,*,7
            // the flag is true, the stored wParam stays 0 and the result is 7.
            description.answers.push_back(ForeignWindowAnswer{static_cast<UINT>(messageValue), wParam == "*",
                                                              static_cast<WPARAM>(wParamValue),
                                                              static_cast<LRESULT>(resultValue)});
        } else {
            return Error("unknown option " + word);
        }
    }
    HWND hwnd = AddForeignWindow(description);
    if (hwnd == nullptr)
        return Error("cannot add the window");
    // Joining needs the handle, so the option is only remembered in the loop and carried out once
    // the window exists.
    if (viewer)
        (void)JoinForeignViewer(hwnd);
    return Ok({HandleText(hwnd)});
}

}  // namespace

// The result is one line of printable ASCII in double quotes. Quotes and backslashes inside are
// escaped, so the first bare quote after the opening one ends the text.
std::string QuoteText(const std::string& text)
{
    std::string quoted = "\"";
    // Read as unsigned, so that a byte above 0x7F stays positive: 0xE9 is written as \xE9. A
    // signed value would be widened with leading F digits and cut to the wrong ones.
    for (const unsigned char c : text) {
        switch (c) {
        case '\\':
            quoted += "\\\\";
            break;
        case '"':
            quoted += "\\\"";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case '\r':
            quoted += "\\r";
            break;
        default:
            if (c < 0x20 || c > 0x7E) {
                // Room for the backslash, the x, two digits and the closing null.
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                quoted += escaped;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

// Finds the handler by the first word. Commands without arguments match only when they stand
// alone; with extra words they fall through to the handlers further down and, if none takes them,
// end as unknown.
CommandOutcome ExecuteControlCommand(const std::string& line)
{
    const std::vector<std::string> words = Words(line);
    if (words.empty())
        return {Error("empty command"), false};
    const std::string& command = words[0];
    if (command == "windows" && words.size() == 1)
        return {ListWindows(), false};
    if (command == "post" || command == "send")
        return {DeliverMessage(words), false};
    if (command == "close")
        return {CloseWindowBox(words), false};
    if (command == "icon")
        return {IconPicture(words), false};
    if (command == "move" || command == "size")
        return {Drag(words), false};
    if (command == "minimize" || command == "maximize" || command == "restore")
        return {CaptionButton(words), false};
    if (command == "clock")
        return {Clock(words), false};
    if (command == "boxes" && words.size() == 1)
        return {Boxes(), false};
    if (command == "beeps" && words.size() == 1)
        return {Beeps(), false};
    if (command == "answer")
        return {Answer(words), false};
    if (command == "foreign")
        return {Foreign(line, words), false};
    if (command == "clipboard")
        return {ExecuteClipboardCommand(line, words), false};
    // The answer is ready at once, and the flag decides when it is sent: with an empty queue
    // immediately, otherwise the channel keeps it, and the connection's later lines, until the
    // posted messages are gone.
    if (command == "idle" && words.size() == 1)
        return {Ok(), HasPostedMessages()};
    std::string answer;
    // Tried in this order, and the first that returns true ends the search, so a word that two of
    // them accept belongs to the earlier one.
    if (ExecuteInputCommand(words, &answer) || ExecuteGdiCommand(words, &answer) ||
        ExecuteDialogCommand(words, &answer))
        return {answer, false};
    // Program commands come last and cannot replace a command matched above. A handler may ask for
    // its answer to be held, but that is done only while posted messages remain.
    if (bool wait = false; ExecuteProgramCommand(words, &answer, &wait))
        return {answer, wait && HasPostedMessages()};
    return {Error("unknown command " + command), false};
}

// Drops the wait flag, so through this call idle answers ok at once even with messages still in
// the queue.
std::string RunControlCommand(const std::string& line)
{
    return ExecuteControlCommand(line).answer;
}

}  // namespace win32::desktop
