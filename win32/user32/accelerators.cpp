/*
 * Loads keyboard shortcut tables from resources and turns matching key messages into commands.
 * LoadAccelerators gathers the entries of one numbered table, wraps them in a handle and remembers
 * them, so a second load finds the first table. CopyAcceleratorTable and TranslateAccelerator look
 * the handle up and read its entries. Loaded tables are not freed, so the pointers in the store
 * stay good.
 */
#include "win32/user32/accelerators.h"

#include <cstdint>
#include <vector>

#include "win32/base/errors.h"
#include "win32/base/handle_table.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/process.h"
#include "win32/user32/input.h"
#include "win32/user32/messages.h"

namespace win32 {

namespace {

struct AcceleratorTable {
    HMODULE module;  // null for the program's own
    std::uint32_t id;
    std::vector<ACCEL> entries;
    HACCEL handle = nullptr;
};

struct AcceleratorStore {
    HandleTable<AcceleratorTable, HACCEL> handles{HandleSpace::Accelerator};
    std::vector<AcceleratorTable*> loaded;
};

// Never destroyed: loaded tables stay valid until the process ends, as resources do.
AcceleratorStore& Tables()
{
    static AcceleratorStore* store = new AcceleratorStore;
    return *store;
}

// The entries of different tables lie in one list, each naming its table. fVirt gets two fixed
// flags besides the modifiers: Ctrl+Shift (0x0C) is stored as 0x0F.
void Collect(const ResourceAccelerator* entries, std::size_t count, std::uint32_t id, std::vector<ACCEL>& out)
{
    for (std::size_t index = 0; index < count; ++index) {
        const ResourceAccelerator& entry = entries[index];
        if (entry.table == id)
            out.push_back(ACCEL{static_cast<BYTE>(FVIRTKEY | FNOINVERT | entry.modifiers),
                                static_cast<WORD>(entry.key), static_cast<WORD>(entry.command)});
    }
}

bool KeyDown(int key)
{
    // GetKeyState sets the top bit of its 16-bit result while the key is down, which makes it
    // negative.
    return GetKeyState(key) < 0;
}

}  // namespace

HACCEL LoadAccelerators(HINSTANCE hInstance, LPCSTR lpTableName)
{
    const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lpTableName));
    if (lpTableName == nullptr || reinterpret_cast<std::uintptr_t>(lpTableName) >= 0x10000) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const bool program = hInstance == nullptr || hInstance == GetModuleHandle(nullptr);
    // Both ways to name the program become null, so that they share one remembered table.
    const HMODULE module = program ? nullptr : hInstance;
    const ResourceFile* file = program ? nullptr : GetResourceModuleFile(module);
    if (!program && file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    AcceleratorStore& store = Tables();
    for (AcceleratorTable* table : store.loaded)
        if (table->module == module && table->id == id)
            return table->handle;
    std::vector<ACCEL> entries;
    if (program) {
        const ProgramResources* resources = GetProgramResources(nullptr);
        if (resources != nullptr && resources->accelerators != nullptr)
            Collect(resources->accelerators->entries, resources->accelerators->count, id, entries);
    } else
        Collect(file->accelerators.data(), file->accelerators.size(), id, entries);
    // A table without entries looks the same as one that does not exist.
    if (entries.empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto* table = new AcceleratorTable{module, id, std::move(entries)};
    // The handle refers to the table, so the table has to exist first. It joins the loaded list
    // only once it has a handle, and is deleted otherwise.
    table->handle = store.handles.Allocate(table);
    if (table->handle == nullptr) {
        delete table;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    store.loaded.push_back(table);
    return table->handle;
}

int CopyAcceleratorTable(HACCEL hAccelSrc, ACCEL* lpAccelDst, int cAccelEntries)
{
    const AcceleratorTable* table = Tables().handles.Lookup(hAccelSrc);
    if (table == nullptr)
        return 0;
    const int count = static_cast<int>(table->entries.size());
    if (lpAccelDst == nullptr)
        return count;
    int copied = 0;
    // A zero or negative cAccelEntries copies nothing and answers 0.
    for (; copied < count && copied < cAccelEntries; ++copied)
        lpAccelDst[copied] = table->entries[static_cast<std::size_t>(copied)];
    return copied;
}

int TranslateAccelerator(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg)
{
    const AcceleratorTable* table = Tables().handles.Lookup(hAccTable);
    if (table == nullptr || lpMsg == nullptr || hWnd == nullptr)
        return 0;
    if (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN)
        return 0;
    // A system key message says in its context bit whether Alt was down.
    const bool alt = lpMsg->message == WM_SYSKEYDOWN ? (static_cast<DWORD_PTR>(lpMsg->lParam) & (1u << 29)) != 0
                                                     : KeyDown(VK_MENU);
    BYTE modifiers = 0;
    if (alt)
        modifiers |= FALT;
    if (KeyDown(VK_CONTROL))
        modifiers |= FCONTROL;
    if (KeyDown(VK_SHIFT))
        modifiers |= FSHIFT;
    for (const ACCEL& entry : table->entries) {
        // The modifiers must match exactly: an entry for Ctrl+S is passed over while Shift is down
        // too. The first matching entry wins.
        if (entry.key == lpMsg->wParam && (entry.fVirt & (FALT | FCONTROL | FSHIFT)) == modifiers) {
            // The 1 in the high word marks the command as coming from an accelerator: command 100
            // arrives as 0x10064. SendMessage returns after the window has handled it.
            SendMessage(hWnd, WM_COMMAND, MAKEWPARAM(entry.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

}  // namespace win32
