#include "shell/standin_side_tools_scrolling_chooser.h"


void HideHostChooser(int)
{
}

void ShowHostChooser(int)
{
}

int hostChooserOpenings = 0;

void CloseHostChooser()
{
}

void AddHostToChooser(const sockaddr*, int, const char*, const char*, int)
{
    ++hostChooserOpenings;
}

void ntfbResetFontStatistics()
{
}
