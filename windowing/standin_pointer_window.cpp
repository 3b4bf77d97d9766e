/*
 * Both calls return at once, so tree changes move no pointer state.
 */
#include "windowing/standin_pointer_window.h"

void RecheckPointerWindow()
{
}

void ReconfineGrabCursor(WindowNode*)
{
}
