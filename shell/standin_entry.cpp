#include "shell/standin_entry.h"

bool StartSession = true;
