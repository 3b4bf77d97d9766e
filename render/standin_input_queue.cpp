/*
 * Keeps two borrowed word pointers and compares the words afresh at each query, reporting nothing
 * pending until both pointers have been set.
 */
#include "render/standin_input_queue.h"

namespace {

const volatile std::int32_t* checkHead = nullptr;
const volatile std::int32_t* checkTail = nullptr;

}  // namespace

void SetPendingInputCheck(const volatile std::int32_t* head, const volatile std::int32_t* tail)
{
    checkHead = head;
    checkTail = tail;
}

bool InputEventsPending()
{
    return checkHead != nullptr && checkTail != nullptr && *checkHead != *checkTail;
}

void ProcessQueuedInput()
{
}
