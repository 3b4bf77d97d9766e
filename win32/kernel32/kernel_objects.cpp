#include "win32/kernel32/kernel_objects.h"

#include <new>
#include <unistd.h>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/files.h"
#include "win32/base/handle_table.h"

namespace win32 {

namespace kernel {

namespace {
// Files and processes are handles of their own spaces; a process and its first thread share
// the process table, told apart by their tags.
using ObjectTable = HandleTable<KernelObject, HANDLE>;

// Never destroyed: handles left open at exit stay reachable rather than dangle.
ObjectTable& TableOf(ObjectKind kind)
{
    static auto* files = new ObjectTable(HandleSpace::File);
    static auto* processes = new ObjectTable(HandleSpace::Process);
    return kind == ObjectKind::File ? *files : *processes;
}

std::uint8_t TagOf(ObjectKind kind)
{
    return static_cast<std::uint8_t>(kind);
}
}  // namespace

HANDLE AddKernelObject(const KernelObject& object)
{
    auto* copy = new (std::nothrow) KernelObject(object);
    if (copy == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE handle = TableOf(object.kind).Allocate(copy, TagOf(object.kind));
    if (handle == nullptr) {
        delete copy;
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    return handle;
}

KernelObject* FindKernelObject(HANDLE handle, ObjectKind kind)
{
    return TableOf(kind).Lookup(handle, TagOf(kind));
}

}  // namespace kernel

BOOL CloseHandle(HANDLE hObject)
{
    kernel::KernelObject* object = kernel::TableOf(kernel::ObjectKind::File).Free(hObject);
    if (object == nullptr)
        object = kernel::TableOf(kernel::ObjectKind::Process).Free(hObject);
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
