#pragma once

// Run-time libraries. The named libraries are in-process stand-ins registered with their
// exports (a layer addition); none is registered by default. LoadLibrary finds a stand-in by its
// file name without regard to case, with or without a directory and ".dll". A name that is no
// stand-in but a file beside the program loads as a resource module: a file of the project's
// resource format (win32/libraries/resources), read at once; a malformed one loads nothing
// (ERROR_BAD_FORMAT).

#include <cstddef>
#include <string>

#include "win32/base/types.h"
#include "win32/libraries/resources/resource_file.h"

namespace win32 {

using FARPROC = INT_PTR (*)();

HMODULE LoadLibrary(LPCSTR lpLibFileName);
// By name, or by ordinal when the value is below 0x10000 (MAKEINTRESOURCE).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Counted: the module goes away with the last FreeLibrary.
BOOL FreeLibrary(HMODULE hLibModule);

// Layer addition: one export of a stand-in; a null name exports by ordinal only.
struct ModuleExport {
    LPCSTR name;
    WORD ordinal;
    FARPROC function;
};

// Layer addition: registers (or replaces) a stand-in under its file name ("CTL3D32.DLL"). The
// exports are copied.
bool RegisterModule(LPCSTR fileName, const ModuleExport* exports, std::size_t count);
void UnregisterModule(LPCSTR fileName);

// Layer addition: the resources of a resource module, for LoadString; null for the program,
// a stand-in or a handle that is not loaded.
const ResourceFile* GetResourceModuleFile(HMODULE hModule);

// Layer addition: the resources compiled into the program's image, which a Windows loader maps
// with the image. The program registers them once as its process starts, before anything
// loads a resource; the platform has no other way to them.
struct ProgramResources {
    const CompiledStringTable* strings;
    const CompiledIconTable* icons;
    const CompiledAcceleratorTable* accelerators;
    const CompiledMenuTable* menus;
};
// Answers true, so that the program can register from a static initializer.
bool RegisterProgramResources(const ProgramResources& resources);
// The program's resources for a null handle or the program's instance; null for any other
// handle, and while the program has registered none.
const ProgramResources* GetProgramResources(HMODULE hModule);

namespace kernel {

// The program's own instance handle, which GetModuleHandle(nullptr) answers.
[[nodiscard]] HINSTANCE ProgramInstance();
[[nodiscard]] bool IsLoadedModule(HMODULE module);
[[nodiscard]] std::string ModulePath(HMODULE module);

}  // namespace kernel

}  // namespace win32
