#include "win32/kernel32/kernel_objects.h"

#include <new>
#include <unistd.h>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/last_error.h"
#include "win32/kernel32/slot_table.h"

namespace win32 {

namespace kernel {

namespace {
SlotTable<KernelObject>& Objects()
{
    // Never destroyed: handles left open at exit stay reachable rather than dangle.
    static auto* table = new SlotTable<KernelObject>;
    return *table;
}
}  // namespace

HANDLE AddKernelObject(const KernelObject& object)
{
    auto* copy = new (std::nothrow) KernelObject(object);
    if (copy == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const std::uintptr_t value = Objects().Add(copy);
    if (value == 0) {
        delete copy;
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(value);
}

KernelObject* FindKernelObject(HANDLE handle, ObjectKind kind)
{
    KernelObject* object = Objects().Find(reinterpret_cast<std::uintptr_t>(handle));
    return object != nullptr && object->kind == kind ? object : nullptr;
}

}  // namespace kernel

BOOL CloseHandle(HANDLE hObject)
{
    kernel::KernelObject* object = kernel::Objects().Remove(reinterpret_cast<std::uintptr_t>(hObject));
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->kind == kernel::ObjectKind::File && object->fd >= 0)
        ::close(object->fd);
    delete object;
    return TRUE;
}

}  // namespace win32
