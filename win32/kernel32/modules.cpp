#include "win32/kernel32/modules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/process.h"
#include "win32/base/handle_table.h"

namespace win32 {

namespace {

// May be moved but not copied: the export names point into the strings of names. Moving a vector
// keeps its elements in place, while a copy would still point into the source's strings.
struct StandIn {
    std::string fileName;
    std::vector<ModuleExport> exports;
    std::vector<std::string> names;  // owns the export names
};

// Has no destructor that frees resources: FreeLibrary deletes them, and LoadLibrary does so when
// the module could not be added.
struct LoadedModule {
    std::string key;  // the stand-in's or the resource file's name, as matched
    std::string path;
    int count = 0;
    ResourceFile* resources = nullptr;
};

struct Modules {
    std::vector<StandIn> standIns;
    HandleTable<LoadedModule, HMODULE> loaded{HandleSpace::Module};
};

// Resource files are a few kilobytes of text; a larger file is not one.
constexpr off_t MaximumResourceFileSize = 1024 * 1024;

// The resources of the file, null when it cannot be read or is not a resource file.
ResourceFile* ReadResourceFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return nullptr;
    struct ::stat info;
    // The size is checked before the buffer is allocated, so a huge file costs no memory.
    if (::fstat(::fileno(file), &info) != 0 || info.st_size > MaximumResourceFileSize) {
        std::fclose(file);
        return nullptr;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    // Cuts the text to what was really read, in case the file became shorter after fstat.
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    auto* resources = new (std::nothrow) ResourceFile;
    ResourceError error;
    if (resources != nullptr && !ParseResourceText(text, *resources, error)) {
        delete resources;
        return nullptr;
    }
    return resources;
}

Modules& TheModules()
{
    // Never destroyed: modules still loaded at exit stay reachable rather than dangle.
    static auto* modules = new Modules;
    return *modules;
}

// "C:\WINDOWS\SYSTEM\CTL3D32.DLL" -> "CTL3D32"; ".dll" is implied, as LoadLibrary adds it.
std::string BaseName(const char* name)
{
    const char* slash = std::strrchr(name, '\\');
    const char* forward = std::strrchr(name, '/');
    const char* start = name;
    if (slash && slash + 1 > start)
        start = slash + 1;
    // The later of the two kinds of separator wins: "A\B/C.DLL" gives "C".
    if (forward && forward + 1 > start)
        start = forward + 1;
    // A drive prefix is cut only when no separator was found, as in "C:CTL3D32".
    if (start == name && name[0] != '\0' && name[1] == ':')
        start = name + 2;
    std::string base(start);
    // The size must exceed 4, so a name that is just ".dll" does not become empty.
    if (base.size() > 4 && ::strcasecmp(base.c_str() + base.size() - 4, ".dll") == 0)
        base.resize(base.size() - 4);
    return base;
}

// The pointer leads into the standIns vector and holds only until the next RegisterModule or
// UnregisterModule.
StandIn* FindStandIn(const std::string& base)
{
    for (StandIn& standIn : TheModules().standIns)
        if (::strcasecmp(BaseName(standIn.fileName.c_str()).c_str(), base.c_str()) == 0)
            return &standIn;
    return nullptr;
}

HMODULE FindLoaded(const std::string& key)
{
    // ForEach visits the whole table without an early exit. LoadLibrary searches here before it
    // adds a module, which keeps one entry per key.
    HMODULE found = nullptr;
    TheModules().loaded.ForEach([&](HMODULE handle, LoadedModule* module) {
        if (::strcasecmp(module->key.c_str(), key.c_str()) == 0)
            found = handle;
    });
    return found;
}

LoadedModule* Lookup(HMODULE module)
{
    return TheModules().loaded.Lookup(module);
}

// The file of that name, in any case, in the directory beside the program.
bool FindBesideProgram(const std::string& fileName, std::string& path)
{
    char program[4096];
    const DWORD length = GetModuleFileName(nullptr, program, sizeof program);
    // A length that fills the buffer means the path was cut, and its directory could not be relied
    // on.
    if (length == 0 || length >= sizeof program)
        return false;
    std::string directory(program, length);
    const std::size_t slash = directory.rfind('/');
    if (slash == std::string::npos)
        return false;
    directory.resize(slash);
    std::string windowsPath = directory + "/" + fileName;
    // The directory is a path of this machine; only the file name is matched without case.
    struct ::stat info;
    if (::stat(windowsPath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        path = windowsPath;
        return true;
    }
    // No file has the exact spelling, so the directory is searched without case. The path takes
    // the spelling on disk, which LoadLibrary then uses as the key: a request for "RES.DLL" may
    // yield "res.dll".
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (::strcasecmp(entry->d_name, fileName.c_str()) == 0) {
                path = directory + "/" + entry->d_name;
                ::closedir(dir);
                return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
            }
        }
        ::closedir(dir);
    }
    return false;
}

// On success the table holds the heap copy until FreeLibrary. On failure only the record is
// deleted; its resources remain the caller's to free.
HMODULE AddLoaded(LoadedModule&& module)
{
    auto* copy = new (std::nothrow) LoadedModule(std::move(module));
    if (copy == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HMODULE handle = TheModules().loaded.Allocate(copy);
    if (handle == nullptr) {
        delete copy;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

// Constant-initialized, so that a registration from another file's static initializer is
// never undone by this file's.
ProgramResources programResources{nullptr, nullptr, nullptr, nullptr};
bool programResourcesRegistered = false;

}  // namespace

namespace kernel {

HINSTANCE ProgramInstance()
{
    // The usual load address of a Windows program; it carries no handle space, so no table
    // ever hands it out.
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x00400000));
}

// False for the program's own instance, which is not in the table.
bool IsLoadedModule(HMODULE module)
{
    return Lookup(module) != nullptr;
}

std::string ModulePath(HMODULE module)
{
    const LoadedModule* loaded = Lookup(module);
    return loaded ? loaded->path : std::string();
}

}  // namespace kernel

bool RegisterModule(LPCSTR fileName, const ModuleExport* exports, std::size_t count)
{
    // A null export list is accepted with count 0 and registers a module that exports nothing.
    if (fileName == nullptr || (exports == nullptr && count > 0))
        return false;
    UnregisterModule(fileName);
    StandIn standIn;
    standIn.fileName = fileName;
    // Needed for correctness: without the reserve, a growing vector would move short strings, and
    // the c_str pointers taken below would dangle.
    standIn.names.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        ModuleExport entry = exports[index];
        if (entry.name != nullptr) {
            standIn.names.emplace_back(entry.name);
            entry.name = standIn.names.back().c_str();
        }
        standIn.exports.push_back(entry);
    }
    TheModules().standIns.push_back(std::move(standIn));
    return true;
}

void UnregisterModule(LPCSTR fileName)
{
    if (fileName == nullptr)
        return;
    auto& standIns = TheModules().standIns;
    const std::string base = BaseName(fileName);
    for (auto it = standIns.begin(); it != standIns.end(); ++it) {
        if (::strcasecmp(BaseName(it->fileName.c_str()).c_str(), base.c_str()) == 0) {
            standIns.erase(it);
            return;
        }
    }
}

HMODULE LoadLibrary(LPCSTR lpLibFileName)
{
    if (lpLibFileName == nullptr || lpLibFileName[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string base = BaseName(lpLibFileName);
    if (StandIn* standIn = FindStandIn(base)) {
        if (HMODULE module = FindLoaded(standIn->fileName)) {
            ++Lookup(module)->count;
            return module;
        }
        // The path is made up for ModulePath; no such file is opened.
        return AddLoaded(LoadedModule{standIn->fileName, "C:\\WINDOWS\\SYSTEM\\" + standIn->fileName, 1, nullptr});
    }

    const char* slash = std::strrchr(lpLibFileName, '\\');
    const char* forward = std::strrchr(lpLibFileName, '/');
    // Takes what follows the last separator of either kind. The extension is kept, because the
    // search beside the program compares whole file names.
    const char* fileName = std::max(slash ? slash + 1 : lpLibFileName, forward ? forward + 1 : lpLibFileName);
    std::string path;
    if (!FindBesideProgram(fileName, path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Searching by the path found on disk lets requests in different case share one module and its
    // count.
    if (HMODULE module = FindLoaded(path)) {
        ++Lookup(module)->count;
        return module;
    }
    ResourceFile* resources = ReadResourceFile(path);
    if (resources == nullptr) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    HMODULE module = AddLoaded(LoadedModule{path, path, 1, resources});
    if (module == nullptr)
        delete resources;
    return module;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    const LoadedModule* module = Lookup(hModule);
    if (module == nullptr) {
        // The program's instance is a valid module without exports here, so the function is
        // reported missing rather than the handle bad.
        SetLastError(hModule == kernel::ProgramInstance() ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const StandIn* standIn = module->resources ? nullptr : FindStandIn(BaseName(module->key.c_str()));
    if (standIn != nullptr && lpProcName != nullptr) {
        const auto value = reinterpret_cast<ULONG_PTR>(lpProcName);
        for (const ModuleExport& entry : standIn->exports) {
            // A value below 0x10000 is an ordinal and must not be read as a string: 5 matches the
            // entry with ordinal 5. Names are compared with case.
            const bool match = value < 0x10000 ? entry.ordinal == value
                                               : entry.name != nullptr && std::strcmp(entry.name, lpProcName) == 0;
            if (match && entry.function != nullptr)
                return entry.function;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    LoadedModule* module = Lookup(hLibModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Each LoadLibrary needs its own FreeLibrary: after two loads the first call only lowers the
    // count to 1, and the second removes the module.
    if (--module->count > 0)
        return TRUE;
    (void)TheModules().loaded.Free(hLibModule);
    delete module->resources;
    delete module;
    return TRUE;
}

bool RegisterProgramResources(const ProgramResources& resources)
{
    programResources = resources;
    programResourcesRegistered = true;
    // The constant result lets a static initializer make the registration.
    return true;
}

const ProgramResources* GetProgramResources(HMODULE hModule)
{
    if (!programResourcesRegistered || (hModule != nullptr && hModule != kernel::ProgramInstance()))
        return nullptr;
    return &programResources;
}

HMODULE GetModuleHandle(LPCSTR lpModuleName)
{
    if (lpModuleName == nullptr)
        return kernel::ProgramInstance();
    const std::string base = BaseName(lpModuleName);
    if (const StandIn* standIn = FindStandIn(base))
        if (HMODULE module = FindLoaded(standIn->fileName))
            return module;
    HMODULE found = nullptr;
    TheModules().loaded.ForEach([&](HMODULE handle, LoadedModule* module) {
        if (module->resources != nullptr && ::strcasecmp(BaseName(module->path.c_str()).c_str(), base.c_str()) == 0)
            found = handle;
    });
    if (found == nullptr)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return found;
}

const ResourceFile* GetResourceModuleFile(HMODULE hModule)
{
    const LoadedModule* module = Lookup(hModule);
    return module ? module->resources : nullptr;
}

}  // namespace win32
