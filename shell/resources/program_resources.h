#pragma once

// The program's own resources, compiled in from program.res by rescomp. They reach the
// platform through RegisterProgramResources (win32/kernel32/modules.h), never by name.

#include "win32/libraries/resources/resource_file.h"

extern const CompiledStringTable programStringTable;
extern const CompiledIconTable programIconTable;
extern const CompiledAcceleratorTable programAcceleratorTable;
extern const CompiledMenuTable programMenuTable;
