/*
 * Answers the registry calls from one tree held in the process, backed by a file when a path is
 * set and by memory alone otherwise. A reading call refreshes the tree if the file changed, then
 * resolves the handle. A changing call builds a StoreChange, which refreshes and takes the lock,
 * then looks up the key, edits the tree and saves. Handles hold a root and names rather than
 * pointers, because a refresh discards the keys of the tree; a key must therefore be looked up
 * after the call's last refresh.
 */
#include "win32/advapi32/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "win32/advapi32/regedit4.h"
#include "win32/advapi32/registry_tree.h"
#include "win32/base/handle_table.h"

namespace win32 {

namespace {

using registry::Key;
using registry::Tree;
using registry::Value;

// Larger than any store the server writes by far; a larger file is not a store.
constexpr off_t MaximumStoreSize = 64 * 1024 * 1024;

// What a handle stands for. The path is walked anew on use, so a handle outlives a reload of the
// tree and works again if its deleted key is created once more.
struct OpenKey {
    int root;
    std::vector<std::string> path;
    REGSAM access;
};

// Tells whether the path still leads to the file that was read. The default, with present false,
// stands for a missing file, so two looks at a missing file compare equal.
struct FileIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& other) const
    {
        return present == other.present && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

struct Store {
    // Set once the path is settled, either by the first Refresh from the environment or by
    // RegistryUseStore, whose choice then takes precedence.
    bool chosen = false;
    std::string path;  // empty: memory only
    // True while the tree matches the recorded identity. Clearing it forces the next Refresh of a
    // file store to read again, which is how a failed save is undone.
    bool loaded = false;
    FileIdentity identity;
    Tree tree;
    // The OpenKey objects are created in OpenHandle and deleted in RegCloseKey.
    HandleTable<OpenKey, HKEY> keys{HandleSpace::RegistryKey};
};

// Never destroyed: keys left open at exit stay reachable rather than dangle.
Store& TheStore()
{
    static Store* store = new Store;
    return *store;
}

FileIdentity IdentityOfInfo(const struct ::stat& info)
{
    FileIdentity identity;
    identity.present = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    return identity;
}

FileIdentity IdentityOf(const std::string& path)
{
    struct ::stat info;
    // Any failure of stat counts as absent here. Refresh then opens the file and learns the actual
    // reason from errno.
    return ::stat(path.c_str(), &info) == 0 ? IdentityOfInfo(info) : FileIdentity{};
}

// A store that does not exist yet starts as a fresh NT installation's would: the desktop
// runs the new shell.
void SeedFreshStore(Tree& tree)
{
    Key* key = &tree.roots[registry::LocalMachine];
    for (const char* component : {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion", "Winlogon"}) {
        Key* child = key->FindSubkey(component);
        key = child != nullptr ? child : key->AddSubkey(component);
        if (key == nullptr)
            return;
    }
    const char shell[] = "explorer.exe";
    // Appended without looking for an existing Shell value, so the tree must not have one yet;
    // callers pass a new or just cleared tree. The size includes the terminator, 13 bytes in all.
    key->values.push_back(Value{"Shell", REG_SZ, std::vector<BYTE>(shell, shell + sizeof shell)});
}

[[noreturn]] void StopForBrokenStore(const std::string& path, int line, const std::string& message)
{
    std::fprintf(stderr, "Registry file %s, line %d: %s; the file is left unchanged\n", path.c_str(), line,
                 message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// Reads the file into the tree when it changed since it was last read.
void Refresh(Store& store)
{
    if (!store.chosen) {
        store.chosen = true;
        const char* setting = std::getenv("XSERVER_REGISTRY");
        store.path = setting ? setting : "";
        if (store.path.empty())
            SeedFreshStore(store.tree);
    }
    if (store.path.empty())
        return;
    // Unchanged identity means the tree is still current and the file is not read. This holds for
    // a missing file too, so a seeded tree is kept until a file appears.
    const FileIdentity identity = IdentityOf(store.path);
    if (store.loaded && identity == store.identity)
        return;
    store.tree.Clear();
    store.loaded = true;
    // Open first and describe what was opened: another process may replace the file by a
    // rename at any moment, so its size and identity are those of the descriptor, never of an
    // earlier look at the path, and the text is read to its end.
    const int fd = ::open(store.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            StopForBrokenStore(store.path, 0, std::strerror(errno));
        // The seeded tree exists just in memory at this point; the file is created by the first
        // change that is saved.
        store.identity = FileIdentity{};
        SeedFreshStore(store.tree);
        return;
    }
    struct ::stat info;
    if (::fstat(fd, &info) != 0) {
        // Kept before close, which may set errno itself.
        const int error = errno;
        ::close(fd);
        StopForBrokenStore(store.path, 0, std::strerror(error));
    }
    store.identity = IdentityOfInfo(info);
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            StopForBrokenStore(store.path, 0, std::strerror(error));
        }
        if (count == 0)
            break;
        // Tested on the bytes actually read and before they are appended, so the text stays within
        // the limit even if the file grows meanwhile.
        if (static_cast<off_t>(text.size()) + count > MaximumStoreSize) {
            ::close(fd);
            StopForBrokenStore(store.path, 0, "the file is too large");
        }
        text.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(fd);
    int line = 0;
    std::string message;
    if (!registry::ParseRegedit4(text, store.tree, line, message))
        StopForBrokenStore(store.path, line, message);
}

// Holds the store's lock (a file beside it, since the store itself is replaced by renames)
// while a change is applied to the file's current content and saved.
class StoreChange {
public:
    explicit StoreChange(Store& store) : store(store)
    {
        // This first refresh also settles store.path, from which the name of the lock file is
        // made. A memory store needs no lock and stops here.
        Refresh(store);
        if (store.path.empty())
            return;
        lockFd = ::open((store.path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lockFd >= 0)
            while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        // Another process may have saved between the refresh above and the lock.
        Refresh(store);
    }
    ~StoreChange()
    {
        // Closing the descriptor gives up the flock. The object lives to the end of the calling
        // function, so lookup, edit and save happen before that; the lock file itself stays on
        // disk.
        if (lockFd >= 0)
            ::close(lockFd);
    }
    StoreChange(const StoreChange&) = delete;
    StoreChange& operator=(const StoreChange&) = delete;

    // Saves the changed tree; on failure the change is forgotten at the next refresh.
    [[nodiscard]] LSTATUS Save()
    {
        if (store.path.empty())
            return ERROR_SUCCESS;
        // Without the lock file the change must not be written. The tree already holds it, so it
        // is marked for reloading and the caller gets an error.
        if (lockFd < 0) {
            store.loaded = false;
            return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        }
        if (!kernel::ReplaceFileContents(store.path, registry::FormatRegedit4(store.tree), 0600)) {
            store.loaded = false;
            return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
        }
        // Recorded before the destructor closes the lock file, so the process does not read back
        // its own save at the next refresh.
        store.identity = IdentityOf(store.path);
        return ERROR_SUCCESS;
    }

private:
    Store& store;
    int lockFd = -1;
};

// Gives the index of a predefined root handle, or -1 for any other. The cast through LONG extends
// the sign, so with 64-bit pointers root 2 is matched as 0xFFFFFFFF80000002 rather than
// 0x80000002.
int RootOf(HKEY key)
{
    const auto value = reinterpret_cast<ULONG_PTR>(key);
    for (int root = 0; root < registry::RootCount; ++root)
        if (value == static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u + root)))
            return root;
    return -1;
}

// The open key or root behind a handle: root index, path below it and the access granted.
bool Resolve(Store& store, HKEY hKey, OpenKey& where)
{
    const int root = RootOf(hKey);
    if (root >= 0) {
        where = OpenKey{root, {}, KEY_ALL_ACCESS};
        return true;
    }
    const OpenKey* open = store.keys.Lookup(hKey);
    if (open == nullptr)
        return false;
    where = *open;
    return true;
}

// The result is valid until the tree is next cleared or the key removed, so it must not be kept
// across a Refresh.
Key* Walk(Store& store, const OpenKey& where)
{
    Key* key = &store.tree.roots[where.root];
    for (const std::string& component : where.path) {
        key = key->FindSubkey(component);
        if (key == nullptr)
            return nullptr;
    }
    return key;
}

// Looks up the key behind a handle: ERROR_INVALID_HANDLE for a closed or foreign handle,
// ERROR_KEY_DELETED when its key no longer exists.
LSTATUS FindKey(Store& store, HKEY hKey, REGSAM needed, Key*& key, OpenKey* whereOut = nullptr)
{
    OpenKey where;
    if (!Resolve(store, hKey, where))
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    // All needed bits must have been granted; a needed value of 0 passes for any handle. The test
    // comes before the walk, so a handle lacking access gets ERROR_ACCESS_DENIED even when its key
    // is gone.
    if ((where.access & needed) != needed)
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    key = Walk(store, where);
    if (key == nullptr)
        return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    if (whereOut)
        *whereOut = std::move(where);
    return ERROR_SUCCESS;
}

// Takes over the description and puts it behind a new handle. The object is freed here if the
// table gives no handle; otherwise it lives until RegCloseKey.
LSTATUS OpenHandle(Store& store, OpenKey&& where, PHKEY phkResult)
{
    auto* open = new (std::nothrow) OpenKey(std::move(where));
    if (open == nullptr)
        return static_cast<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY);
    *phkResult = store.keys.Allocate(open);
    if (*phkResult == nullptr) {
        delete open;
        return static_cast<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY);
    }
    return ERROR_SUCCESS;
}

// Create (or only open) the subkey path below a handle.
LSTATUS OpenOrCreate(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, PHKEY phkResult, bool create,
                     DWORD* lpdwDisposition)
{
    if (phkResult == nullptr)
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    *phkResult = nullptr;
    Store& store = TheStore();
    // Stays empty for a null subkey, and the call then yields a second handle to the same key,
    // with its own access.
    std::vector<std::string> components;
    if (lpSubKey != nullptr && !registry::SplitKeyPath(lpSubKey, components))
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);

    auto finish = [&](Key* parent, OpenKey&& where) -> LSTATUS {
        (void)parent;
        // The new path is the parent's path plus the components: {SOFTWARE} and {Microsoft,
        // Winlogon} give {SOFTWARE, Microsoft, Winlogon}. The components are moved out, so this
        // must run after the loops that walk them.
        for (std::string& component : components)
            where.path.push_back(std::move(component));
        where.access = samDesired;
        return OpenHandle(store, std::move(where), phkResult);
    };

    if (!create) {
        // Opening changes nothing, so a refresh is enough and no lock is taken.
        Refresh(store);
        Key* key = nullptr;
        OpenKey where;
        if (const LSTATUS status = FindKey(store, hKey, 0, key, &where); status != ERROR_SUCCESS)
            return status;
        for (const std::string& component : components) {
            key = key->FindSubkey(component);
            if (key == nullptr)
                return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
        }
        return finish(key, std::move(where));
    }

    // Must come before FindKey: its refreshes can clear the tree, which would leave an earlier key
    // pointer dangling.
    StoreChange change(store);
    Key* key = nullptr;
    OpenKey where;
    if (const LSTATUS status = FindKey(store, hKey, 0, key, &where); status != ERROR_SUCCESS)
        return status;
    bool created = false;
    for (const std::string& component : components) {
        Key* child = key->FindSubkey(component);
        if (child == nullptr) {
            child = key->AddSubkey(component);
            if (child == nullptr)
                return static_cast<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY);
            created = true;
        }
        key = child;
    }
    // One save covers the whole chain of new keys, and a path that already existed causes no
    // write. The handle is made after the save, so a failed save hands none out.
    if (created)
        if (const LSTATUS status = change.Save(); status != ERROR_SUCCESS)
            return status;
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return finish(key, std::move(where));
}

// Names are written inside quotes on one line and have no hex form, so a line break in one would
// split the line in the file. A null name means the unnamed value.
bool ValidValueName(LPCSTR name)
{
    return name == nullptr || (std::strlen(name) <= registry::MaximumValueNameLength && !std::strpbrk(name, "\r\n"));
}

}  // namespace

LSTATUS RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*Reserved*/, LPSTR /*lpClass*/, DWORD /*dwOptions*/,
                       REGSAM samDesired, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, PHKEY phkResult,
                       DWORD* lpdwDisposition)
{
    return OpenOrCreate(hKey, lpSubKey, samDesired, phkResult, true, lpdwDisposition);
}

LSTATUS RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    return OpenOrCreate(hKey, lpSubKey, samDesired, phkResult, false, nullptr);
}

LSTATUS RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, DWORD* /*lpReserved*/, DWORD* lpType, BYTE* lpData,
                        DWORD* lpcbData)
{
    // Without a size the room in the buffer is unknown.
    if (lpData != nullptr && lpcbData == nullptr)
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    Store& store = TheStore();
    Refresh(store);
    Key* key = nullptr;
    if (const LSTATUS status = FindKey(store, hKey, KEY_QUERY_VALUE, key); status != ERROR_SUCCESS)
        return status;
    const Value* value = key->FindValue(lpValueName ? lpValueName : "");
    if (value == nullptr)
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    // Filled in before the size checks, so a caller also learns the type when it merely asks for
    // the size or its buffer is too small.
    if (lpType)
        *lpType = value->type;
    const DWORD size = static_cast<DWORD>(value->data.size());
    if (lpcbData == nullptr)
        return ERROR_SUCCESS;
    if (lpData == nullptr) {
        *lpcbData = size;
        return ERROR_SUCCESS;
    }
    // The needed size is reported and the buffer left untouched. For a value of 13 bytes and a
    // buffer of 8 the caller gets 13 and ERROR_MORE_DATA, and can call again with enough room.
    if (*lpcbData < size) {
        *lpcbData = size;
        return static_cast<LSTATUS>(ERROR_MORE_DATA);
    }
    if (size > 0)
        std::memcpy(lpData, value->data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                      DWORD cbData)
{
    if ((lpData == nullptr && cbData > 0) || cbData > registry::MaximumValueSize || !ValidValueName(lpValueName))
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    Store& store = TheStore();
    StoreChange change(store);
    Key* key = nullptr;
    if (const LSTATUS status = FindKey(store, hKey, KEY_SET_VALUE, key); status != ERROR_SUCCESS)
        return status;
    std::vector<BYTE> data(lpData, lpData + cbData);
    const bool text = dwType == REG_SZ || dwType == REG_EXPAND_SZ;
    // String types get a terminator if the caller left it out: the two bytes "ab" are stored as
    // three, and empty data becomes a single zero. Other types keep their bytes as given.
    if (text && (data.empty() || data.back() != 0))
        data.push_back(0);
    const char* name = lpValueName ? lpValueName : "";
    if (Value* value = key->FindValue(name)) {
        value->type = dwType;
        value->data = std::move(data);
    } else {
        key->values.push_back(Value{name, dwType, std::move(data)});
    }
    // The tree is already changed here; if saving fails, the next refresh drops the new value
    // again.
    return change.Save();
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // The predefined roots have no entry in the handle table, so closing one is a successful
    // no-op.
    if (RootOf(hKey) >= 0)
        return ERROR_SUCCESS;
    // Needs no refresh, since just the handle table is involved; a handle whose key was deleted
    // can still be closed.
    OpenKey* open = TheStore().keys.Free(hKey);
    if (open == nullptr)
        return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    delete open;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKey(HKEY hKey, LPCSTR lpSubKey)
{
    std::vector<std::string> components;
    if (lpSubKey == nullptr || !registry::SplitKeyPath(lpSubKey, components))
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    // An empty path would mean the key behind the handle itself, which this call refuses to
    // delete.
    if (components.empty())
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    Store& store = TheStore();
    StoreChange change(store);
    Key* parent = nullptr;
    if (const LSTATUS status = FindKey(store, hKey, 0, parent); status != ERROR_SUCCESS)
        return status;
    // Stops one component short, so that parent ends as the key holding the one to delete. With a
    // single component the loop does not run and parent stays the handle's own key.
    for (std::size_t index = 0; index + 1 < components.size(); ++index) {
        parent = parent->FindSubkey(components[index]);
        if (parent == nullptr)
            return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    }
    Key* key = parent->FindSubkey(components.back());
    if (key == nullptr)
        return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    // A key with subkeys is refused, so a caller has to delete a branch from its leaves upwards.
    // Values do not prevent deletion.
    if (!key->subkeys.empty())
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    // Handles open on this key stay in the table; their next lookup by path fails with
    // ERROR_KEY_DELETED.
    parent->RemoveSubkey(key);
    return change.Save();
}

LSTATUS RegQueryInfoKey(HKEY hKey, LPSTR lpClass, DWORD* lpcchClass, DWORD* /*lpReserved*/, DWORD* lpcSubKeys,
                        DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
                        DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime)
{
    Store& store = TheStore();
    Refresh(store);
    Key* key = nullptr;
    if (const LSTATUS status = FindKey(store, hKey, KEY_QUERY_VALUE, key); status != ERROR_SUCCESS)
        return status;
    // Keys carry no class text here.
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0)
        lpClass[0] = '\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    // Name lengths are counted without a terminator, so a caller sizing a buffer from them has to
    // add one. Value sizes are the stored bytes, including a string's terminator. A key without
    // subkeys or values reports 0.
    DWORD longestSubkey = 0, longestName = 0, largestValue = 0;
    for (const auto& child : key->subkeys)
        longestSubkey = std::max<DWORD>(longestSubkey, static_cast<DWORD>(child->name.size()));
    for (const Value& value : key->values) {
        longestName = std::max<DWORD>(longestName, static_cast<DWORD>(value.name.size()));
        largestValue = std::max<DWORD>(largestValue, static_cast<DWORD>(value.data.size()));
    }
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(key->subkeys.size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = longestSubkey;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(key->values.size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = longestName;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = largestValue;
    return ERROR_SUCCESS;
}

// Switches to another store, or to memory alone for a null or empty path. Open handles are kept
// and from now on are resolved by their paths in the new tree.
void RegistryUseStore(LPCSTR path)
{
    Store& store = TheStore();
    store.chosen = true;
    store.path = path ? path : "";
    store.loaded = false;
    store.identity = FileIdentity{};
    store.tree.Clear();
    // A memory store is seeded here because Refresh returns at once for an empty path; for a file,
    // Refresh does the seeding itself if the file is missing.
    if (store.path.empty())
        SeedFreshStore(store.tree);
    // Reads a file store right away, so a broken file stops the program here and not at the first
    // registry call.
    Refresh(store);
}

}  // namespace win32
