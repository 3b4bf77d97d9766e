/*
 * Beeps are kept in a bounded list under a lock until a caller takes them all at once.
 */
#include "win32/kernel32/sound.h"

#include <mutex>

#include "win32/base/errors.h"

namespace win32 {

namespace {

constexpr DWORD LowestFrequency = 37;
constexpr DWORD HighestFrequency = 32767;
// A program that beeps in a loop must not grow the record without end.
constexpr std::size_t MaximumRecordedBeeps = 1000;

std::mutex recordLock;
std::vector<RecordedBeep> record;

}  // namespace

BOOL Beep(DWORD dwFreq, DWORD dwDuration)
{
    if (dwFreq < LowestFrequency || dwFreq > HighestFrequency) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::lock_guard<std::mutex> hold(recordLock);
    // Beeps past the limit are dropped but still answer TRUE, so the program notices no difference
    // until the record is taken.
    if (record.size() < MaximumRecordedBeeps)
        record.push_back(RecordedBeep{dwFreq, dwDuration});
    return TRUE;
}

std::vector<RecordedBeep> TakeRecordedBeeps()
{
    const std::lock_guard<std::mutex> hold(recordLock);
    std::vector<RecordedBeep> taken;
    // Swapping empties the record and hands over its contents in one step under the lock.
    taken.swap(record);
    return taken;
}

}  // namespace win32
