#include "win32/user32/strings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "win32/base/errors.h"

namespace win32 {

namespace {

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
    lpBuffer[0] = '\0';
    // FIXME: only the program's own table exists yet; module handles of loaded resource
    // libraries come with the module loader, and until then no other module is known.
    if (hInstance != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const CompiledString* entry = MadeMissing(uID) ? nullptr : FindCompiledString(programStringTable, uID);
    if (entry == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(entry->length, static_cast<std::size_t>(cchBufferMax - 1));
    std::memcpy(lpBuffer, entry->text, count);
    lpBuffer[count] = '\0';
    return static_cast<int>(count);
}

void SetStringMissingForTest(UINT uID, bool missing)
{
    std::erase(missingIds, uID);
    if (missing)
        missingIds.push_back(uID);
}

void ClearMissingStringsForTest()
{
    missingIds.clear();
}

}  // namespace win32
