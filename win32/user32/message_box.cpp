/*
 * Answers a message box at once and returns the chosen button's id. The type picks a button set,
 * and the answer comes from the first source that has one: TakeMessageBoxAnswer, then the scripted
 * list, then the default button. The result is written to standard error and passed to
 * RecordMessageBox. The scripted list is shared by all boxes, parsed when first needed and used up
 * as they take from it.
 */
#include "win32/user32/message_box.h"
#include "win32/user32/scripted_answers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "win32/base/errors.h"

namespace win32 {

namespace {

struct Answer {
    const char* name;
    int id;
};

constexpr Answer answers[] = {
    {"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
    {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO},
};

// Only the first `count` entries are buttons; the rest are zero, which is no button's id, so 0 can
// mean "no answer".
struct ButtonSet {
    int count;
    int buttons[3];
};

// Indexed by the MB_TYPEMASK part of the type, buttons in their order on the box.
constexpr ButtonSet buttonSets[] = {
    {1, {IDOK}},        {2, {IDOK, IDCANCEL}},    {3, {IDABORT, IDRETRY, IDIGNORE}}, {3, {IDYES, IDNO, IDCANCEL}},
    {2, {IDYES, IDNO}}, {2, {IDRETRY, IDCANCEL}},
};

const char* AnswerName(int id)
{
    for (const Answer& answer : answers) {
        if (answer.id == id)
            return answer.name;
    }
    return "?";
}

struct ScriptedAnswers {
    // Tells a list not yet read from one used up; without it an exhausted list would be parsed
    // again and start over.
    bool loaded = false;
    std::vector<int> remaining;
};

ScriptedAnswers script;

void LoadAnswers()
{
    script.loaded = true;
    script.remaining.clear();
    const char* setting = std::getenv("XSERVER_MESSAGEBOX_ANSWERS");
    std::string_view rest = setting == nullptr ? std::string_view{} : std::string_view{setting};
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // Without a comma, `comma + 1` would wrap to 0 and the loop would never end.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        bool known = false;
        for (const Answer& answer : answers) {
            // The match is exact: "yes, no" yields "yes" and " no", and the second is reported as
            // unknown.
            if (item == answer.name) {
                script.remaining.push_back(answer.id);
                known = true;
            }
        }
        if (!known && !item.empty())
            std::fprintf(stderr, "XSERVER_MESSAGEBOX_ANSWERS: unknown answer \"%.*s\"\n",
                         static_cast<int>(item.size()), item.data());
    }
}

bool HasButton(const ButtonSet& set, int id)
{
    for (int i = 0; i < set.count; ++i) {
        if (set.buttons[i] == id)
            return true;
    }
    return false;
}

// Takes the first remaining scripted answer that is one of the box's buttons; 0 when none is.
int TakeScriptedAnswer(const ButtonSet& set)
{
    if (!script.loaded)
        LoadAnswers();
    // Entries passed over stay for later boxes: with "yes,ok" an MB_OK box takes ok and leaves
    // yes.
    for (auto it = script.remaining.begin(); it != script.remaining.end(); ++it) {
        if (HasButton(set, *it)) {
            const int id = *it;
            script.remaining.erase(it);
            return id;
        }
    }
    return 0;
}

// Writes the box as one line: control characters in the text are shown as escapes.
void WriteBoxLine(const char* text, const char* caption, int answer)
{
    // Held across all the writes so that other threads' output cannot split the line.
    flockfile(stderr);
    std::fprintf(stderr, "message box \"%s\": ", caption);
    for (const char* p = text; *p != '\0'; ++p) {
        // As a signed char, a byte from 0x80 up would be negative and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '\n')
            std::fputs("\\n", stderr);
        else if (byte == '\t')
            std::fputs("\\t", stderr);
        else if (byte == '\r')
            std::fputs("\\r", stderr);
        else if (byte < 0x20 || byte == 0x7F)
            std::fprintf(stderr, "\\x%02x", byte);
        else
            std::fputc(byte, stderr);
    }
    std::fprintf(stderr, " -> %s\n", AnswerName(answer));
    funlockfile(stderr);
}

}  // namespace

int MessageBox(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    // The owner only decides which window a real box disables while it waits; a headless box
    // does not wait.
    static_cast<void>(hWnd);
    const UINT type = uType & MB_TYPEMASK;
    // The mask lets through 0 to 15, more than the table holds; refusing here uses up no answer.
    if (type >= std::size(buttonSets)) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    const ButtonSet& set = buttonSets[type];
    // MB_DEFBUTTON3 (0x200) becomes index 2, which on a two-button box falls back to the first
    // button.
    UINT defaultIndex = (uType & MB_DEFMASK) >> 8;
    if (defaultIndex >= static_cast<UINT>(set.count))
        defaultIndex = 0;
    // Answers queued through the control channel come before the setting's list.
    int answer = TakeMessageBoxAnswer(type);
    if (answer == 0)
        answer = TakeScriptedAnswer(set);
    if (answer == 0)
        answer = set.buttons[defaultIndex];
    const char* text = lpText == nullptr ? "" : lpText;
    const char* caption = lpCaption == nullptr ? "Error" : lpCaption;
    WriteBoxLine(text, caption, answer);
    RecordMessageBox(caption, text, uType, answer);
    return answer;
}

void MessageBoxReloadAnswers()
{
    script.loaded = false;
    script.remaining.clear();
}

}  // namespace win32
