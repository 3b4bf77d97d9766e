// WSAAsyncGetHostByAddr. The look-up runs apart from the server's thread (a helper thread on
// the system resolver; at once when look-ups keep to the hosts file), and its end only raises
// a descriptor of the message wait. The hostent is laid out in the caller's buffer on the
// server's thread, just before the notice is posted, so a request cancelled before then never
// writes to a buffer its owner may have freed.
#include "win32/winsock/winsock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <poll.h>
#include <thread>
#include <vector>

#include "win32/base/handle_table.h"
#include "win32/user32/messages.h"
#include "win32/winsock/host_lookup.h"
#include "win32/winsock/host_sockets.h"
#include "win32/winsock/winsock_internal.h"

namespace win32 {

namespace {

struct Lookup {
    HWND window;
    u_int message;
    std::uint32_t address;
    char* buffer;
    int length;
    // Written apart, read on the server's thread once `done` is set.
    winsock::HostEntry entry;
    int status = 0;
    std::atomic<bool> done{false};
};

// Finished handles are remembered for a while so that a late cancel answers WSAEALREADY.
constexpr std::size_t RememberedFinished = 64;

struct Lookups {
    HandleTable<std::shared_ptr<Lookup>, HANDLE> pending{HandleSpace::Lookup};
    std::deque<HANDLE> finished;
    int signal = -1;
    bool held = false;
};

// Never destroyed: a helper thread may still hold a request while the program ends.
Lookups& TheLookups()
{
    static auto* lookups = new Lookups;
    return *lookups;
}

void Deliver(int, short, void*)
{
    Lookups& lookups = TheLookups();
    winsock::host::DrainSignal(lookups.signal);
    if (lookups.held)
        return;
    std::vector<HANDLE> completed;
    lookups.pending.ForEach([&](HANDLE handle, std::shared_ptr<Lookup>* lookup) {
        if ((*lookup)->done.load(std::memory_order_acquire))
            completed.push_back(handle);
    });
    for (HANDLE handle : completed) {
        std::shared_ptr<Lookup>* slot = lookups.pending.Free(handle);
        if (slot == nullptr)
            continue;
        const std::shared_ptr<Lookup> lookup = *slot;
        delete slot;
        lookups.finished.push_back(handle);
        if (lookups.finished.size() > RememberedFinished)
            lookups.finished.pop_front();

        int error = lookup->status;
        std::size_t needed = 0;
        if (error == 0 && winsock::LayOutHostent(lookup->entry, lookup->buffer,
                                                 static_cast<std::size_t>(lookup->length), needed) == nullptr)
            error = WSAENOBUFS;
        const WORD length = error == 0 || error == WSAENOBUFS ? static_cast<WORD>(needed > 0xFFFF ? 0xFFFF : needed)
                                                              : 0;
        PostMessage(lookup->window, lookup->message, reinterpret_cast<WPARAM>(handle),
                    WSAMAKEASYNCREPLY(length, static_cast<WORD>(error)));
    }
}

bool EnsureSignal(Lookups& lookups)
{
    if (lookups.signal >= 0)
        return true;
    lookups.signal = winsock::host::MakeSignal();
    if (lookups.signal < 0)
        return false;
    if (!AddWaitSource(lookups.signal, POLLIN, Deliver, nullptr, nullptr)) {
        winsock::host::CloseSocket(lookups.signal);
        lookups.signal = -1;
        return false;
    }
    return true;
}

bool FilesOnly()
{
    const char* setting = std::getenv("XSERVER_RESOLVE");
    return setting != nullptr && std::strcmp(setting, "files") == 0;
}

}  // namespace

HANDLE WSAAsyncGetHostByAddr(HWND hWnd, u_int wMsg, const char* addr, int len, int type, char* buf, int buflen)
{
    if (!winsock::Started())
        return nullptr;
    if (hWnd == nullptr || addr == nullptr || len != 4 || buf == nullptr || buflen < 0) {
        winsock::StoreError(WSAEINVAL);
        return nullptr;
    }
    if (type != AF_INET) {
        winsock::StoreError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    Lookups& lookups = TheLookups();
    if (!EnsureSignal(lookups)) {
        winsock::StoreError(WSAENOBUFS);
        return nullptr;
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->window = hWnd;
    lookup->message = wMsg;
    std::memcpy(&lookup->address, addr, 4);
    lookup->buffer = buf;
    lookup->length = buflen;
    auto* slot = new std::shared_ptr<Lookup>(lookup);
    HANDLE handle = lookups.pending.Allocate(slot);
    if (handle == nullptr) {
        delete slot;
        winsock::StoreError(WSAENOBUFS);
        return nullptr;
    }

    const int signal = lookups.signal;
    auto resolve = [lookup, signal] {
        lookup->status = winsock::LookUpHostAddress(lookup->address, lookup->entry);
        lookup->done.store(true, std::memory_order_release);
        winsock::host::RaiseSignal(signal);
    };
    if (FilesOnly()) {
        resolve();  // the hosts file answers at once; the notice still comes from the wait
    } else {
        std::thread(resolve).detach();
    }
    return handle;
}

void winsock::HoldLookups(bool hold)
{
    Lookups& lookups = TheLookups();
    lookups.held = hold;
    // What finished while held is delivered by the wait, as any finished look-up is.
    if (!hold && lookups.signal >= 0)
        winsock::host::RaiseSignal(lookups.signal);
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle)
{
    if (!winsock::Started())
        return SOCKET_ERROR;
    Lookups& lookups = TheLookups();
    if (std::shared_ptr<Lookup>* slot = lookups.pending.Free(hAsyncTaskHandle)) {
        // A helper still resolving finishes into its own reference; nothing reaches the buffer.
        delete slot;
        return 0;
    }
    for (HANDLE finished : lookups.finished)
        if (finished == hAsyncTaskHandle)
            return winsock::Fail(WSAEALREADY);
    return winsock::Fail(WSAEINVAL);
}

}  // namespace win32
