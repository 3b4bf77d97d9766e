/*
 * Looks up string resources by id, in the program's compiled table or in a loaded resource file,
 * and copies them into the caller's buffer. Both sources end in one shared copy step that cuts and
 * terminates. A list of ids marked missing is consulted for either source, so tests can provoke
 * the failure path.
 */
#include "win32/user32/strings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "win32/base/errors.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"

namespace win32 {

namespace {

// Holds bare ids without a module, so a marked id is missing from every module.
std::vector<UINT> missingIds;

bool MadeMissing(UINT id)
{
    return std::find(missingIds.begin(), missingIds.end(), id) != missingIds.end();
}

}  // namespace

int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax)
{
    if (lpBuffer == nullptr || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // From here on a failed lookup leaves an empty string in the buffer.
    lpBuffer[0] = '\0';
    // The program's own table answers for a null handle and for the program's instance; a
    // resource module loaded from a file answers from that file.
    const char* text = nullptr;
    std::size_t length = 0;
    if (hInstance == nullptr || hInstance == GetModuleHandle(nullptr)) {
        const ProgramResources* program = GetProgramResources(hInstance);
        const CompiledString* entry = MadeMissing(uID) || program == nullptr || program->strings == nullptr
                                          ? nullptr
                                          : FindCompiledString(*program->strings, uID);
        if (entry != nullptr) {
            text = entry->text;
            length = entry->length;
        }
    } else if (const ResourceFile* file = GetResourceModuleFile(hInstance)) {
        for (const ResourceString& string : file->strings) {
            if (string.id == uID && !MadeMissing(uID)) {
                text = string.text.data();
                length = string.text.size();
                break;
            }
        }
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (text == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // One place is kept for the terminator: 10 characters into a buffer of 5 copy 4 and answer 4.
    // A buffer of 1 gets just the terminator and answers 0.
    const std::size_t count = std::min<std::size_t>(length, static_cast<std::size_t>(cchBufferMax - 1));
    std::memcpy(lpBuffer, text, count);
    lpBuffer[count] = '\0';
    return static_cast<int>(count);
}

void SetStringMissingForTest(UINT uID, bool missing)
{
    // Erased first in both cases, so marking an id twice leaves one entry.
    std::erase(missingIds, uID);
    if (missing)
        missingIds.push_back(uID);
}

void ClearMissingStringsForTest()
{
    missingIds.clear();
}

}  // namespace win32
