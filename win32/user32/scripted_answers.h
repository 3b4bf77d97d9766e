#pragma once

// Message boxes never block: each takes its answer from a script (the control channel adds
// to it) or its default button, and is recorded so that a test can read what was shown.

#include "win32/base/types.h"

#include <string>
#include <vector>

namespace win32 {

// Queues an answer (IDOK 1 ... IDNO 7) for a later box; false for another value or when
// 256 answers are already waiting.
bool QueueMessageBoxAnswer(int answer);
// The first queued answer naming a button of a box of this type (MB_OK ... MB_RETRYCANCEL in
// the low four bits), removed from the queue; 0 when none names one. Answers for other
// buttons stay queued for later boxes.
int TakeMessageBoxAnswer(UINT type);
// The answer id of a button word: ok, cancel, abort, retry, ignore, yes, no; 0 otherwise.
int MessageBoxAnswerFromName(const std::string& name);

struct ShownMessageBox {
    std::string caption;
    std::string text;
    UINT type;
    int answer;
};
void RecordMessageBox(const char* caption, const char* text, UINT type, int answer);
const std::vector<ShownMessageBox>& ShownMessageBoxes();

}  // namespace win32
