#include "server/placeholders.h"


void ResetSelections()
{
}

void StartExtensions(int, char**)
{
}

void CloseAllExtensions()
{
}

MinorOpcodeProc ExtensionMinorOpcodeProc(int)
{
    return nullptr;
}
