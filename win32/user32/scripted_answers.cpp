#include "win32/user32/scripted_answers.h"

#include "win32/user32/window_state.h"

#include <deque>

namespace win32 {

namespace {

constexpr int FirstAnswer = 1;  // IDOK
constexpr int LastAnswer = 7;  // IDNO
// More answers than any test scripts ahead; the bound keeps a runaway driver from growing
// the queue without end.
constexpr std::size_t MaximumQueuedAnswers = 256;

struct AnswerName {
    const char* name;
    int answer;
};
constexpr AnswerName answerNames[] = {{"ok", 1},     {"cancel", 2}, {"abort", 3}, {"retry", 4},
                                      {"ignore", 5}, {"yes", 6},    {"no", 7}};

std::deque<int> queuedAnswers;
std::vector<ShownMessageBox> shownBoxes;

// The answers a box of each button set can give, indexed by the low four bits of its type.
bool BoxHasButton(UINT type, int answer)
{
    switch (type & 0xF) {
    case 0:  // OK
        return answer == 1;
    case 1:  // OK, Cancel
        return answer == 1 || answer == 2;
    case 2:  // Abort, Retry, Ignore
        return answer >= 3 && answer <= 5;
    case 3:  // Yes, No, Cancel
        return answer == 6 || answer == 7 || answer == 2;
    case 4:  // Yes, No
        return answer == 6 || answer == 7;
    case 5:  // Retry, Cancel
        return answer == 4 || answer == 2;
    default:
        return false;
    }
}

}  // namespace

bool QueueMessageBoxAnswer(int answer)
{
    if (answer < FirstAnswer || answer > LastAnswer || queuedAnswers.size() >= MaximumQueuedAnswers)
        return false;
    queuedAnswers.push_back(answer);
    return true;
}

int TakeMessageBoxAnswer(UINT type)
{
    for (auto at = queuedAnswers.begin(); at != queuedAnswers.end(); ++at) {
        if (BoxHasButton(type, *at)) {
            const int answer = *at;
            queuedAnswers.erase(at);
            return answer;
        }
    }
    return 0;
}

int MessageBoxAnswerFromName(const std::string& name)
{
    for (const AnswerName& entry : answerNames) {
        if (user::EqualsIgnoringCase(name, entry.name))
            return entry.answer;
    }
    return 0;
}

void RecordMessageBox(const char* caption, const char* text, UINT type, int answer)
{
    shownBoxes.push_back(
        ShownMessageBox{caption != nullptr ? caption : "", text != nullptr ? text : "", type, answer});
}

const std::vector<ShownMessageBox>& ShownMessageBoxes()
{
    return shownBoxes;
}

}  // namespace win32
