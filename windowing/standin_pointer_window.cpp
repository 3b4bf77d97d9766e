#include "windowing/standin_pointer_window.h"

void RecheckPointerWindow()
{
}
