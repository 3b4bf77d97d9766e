#include "shell/standin_entry.h"

WinDisplayInfo displayInfo = {2, 24, 0, nullptr};
const char* ConfigurationName = nullptr;
bool StartSession = true;
