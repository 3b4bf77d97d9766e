#pragma once

// The speaker. The headless desktop has none: each Beep is recorded with its frequency and
// duration, and the control channel's "beeps" lists and clears the record.

#include <vector>

#include "win32/base/types.h"

namespace win32 {

// FALSE with ERROR_INVALID_PARAMETER for a frequency outside 37..32767 Hz, as Windows NT does.
BOOL Beep(DWORD dwFreq, DWORD dwDuration);

struct RecordedBeep {
    DWORD frequency;
    DWORD duration;
};

// The beeps made since the last call, oldest first; the record is empty afterwards.
std::vector<RecordedBeep> TakeRecordedBeeps();

}  // namespace win32
