#include "shell/standin_window_stack.h"

void ChangeWindowStack(WindowNode*, WindowNode*, int)
{
}

void OffsetTopLevelForFrame(int*, int*, WindowNode*)
{
}
