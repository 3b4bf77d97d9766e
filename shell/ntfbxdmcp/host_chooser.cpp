/*
 * Gathers the hosts that answer an XDMCP query and lists them in a dialog loaded from a library at
 * run time. A host with a name goes straight to the dialog; on the NT platform one without waits
 * in a slot table until a window message reports the end of its look-up, and is listed then. The
 * dialog answers through HostChooserCallback, which hands the result to XDMCP and clears the
 * shared state: slots, offered addresses, window handle and flags. CloseHostChooser clears the
 * same state without an answer. No lock guards this state, so calls and messages must come on one
 * thread.
 */
#include "shell/ntfbxdmcp/host_chooser.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/os/log.h"
#include "server/os/wait.h"
#include "server/os/xdmcp.h"
#include "shell/config.h"
#include "shell/display_info.h"
#include "shell/main_window.h"
#include "win32/kernel32/modules.h"
#include "win32/libraries/dialogs/host_chooser_dialog.h"
#include "win32/user32/messages.h"
#include "win32/user32/windows.h"

// Stays false when the library or the window could not be had, so the next host tries to create
// the dialog again.
bool ChooserCreated = false;
int ChooserHiddenForClient = NoHiddenClient;
// The number of slots handed out so far, not of look-ups running: slots freed below it are used
// again, and it drops only when AbandonLookups sets it to 0.
int PendingLookupCount = 0;

namespace {

constexpr const char* DialogLibrary = "Panterel.dll";
constexpr int WindowsNT = 2;
// Size of an IPv4 socket address; copies into the slots and into sockaddr_in are capped by it.
constexpr int SocketAddressSize = 16;

using CreateChooserCall = win32::HWND (*)(win32::HWND, ChooserResultCallback, HostChooserState*);
using AddHostCall = int (*)(const void*, int, const ChooserArray8*, const char*, const char*, const char*,
                            win32::ULONG_PTR);

// What is needed to list a host once its name arrives, since the caller's address and texts are
// gone by then.
struct PendingLookup {
    std::string addressText;
    std::string statusText;
    win32::HANDLE lookup = nullptr;  // null: a free slot
    std::uint8_t address[SocketAddressSize] = {};
    int addressLength = 0;
    XdmcpArray8 authenticationName;
    // Winsock writes its answer here while the look-up runs. It is heap memory, so the address
    // stays the same when ownership moves into the slot.
    std::unique_ptr<char[]> buffer;
};

PendingLookup pendingLookups[LookupSlots];
// The dialog is given the address of this object, so it has to outlive the window; libraryWord
// goes back to the library with each added host.
HostChooserState chooserState = {};
// Loaded at first use and kept, since the dialog's code runs from it.
win32::HMODULE dialogLibrary = nullptr;
// The managers this dialog has been offered (listed, or waiting for their names): a
// retransmitted query's Willing is not listed again.
std::vector<std::uint32_t> offeredAddresses;

// Gives null when the library or the ordinal is missing; a failed load is not remembered, so the
// next call tries again. Function must match what the library exports under that ordinal, as the
// casts check nothing.
template <typename Function>
Function Entry(win32::WORD ordinal)
{
    if (dialogLibrary == nullptr)
        dialogLibrary = win32::LoadLibrary(DialogLibrary);
    if (dialogLibrary == nullptr)
        return nullptr;
    const win32::FARPROC entry =
        win32::GetProcAddress(dialogLibrary, reinterpret_cast<win32::LPCSTR>(static_cast<win32::ULONG_PTR>(ordinal)));
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

int ChooserCallbackEntry(int result, const void* address, int addressLength, const ChooserArray8* authentication)
{
    return HostChooserCallback(result, address, addressLength, authentication);
}

void CreateChooser(win32::HWND parent)
{
    const auto create = Entry<CreateChooserCall>(CreateHostChooserOrdinal);
    if (create == nullptr)
        return;
    // Zeroed before the call and not after it, as the library may write into the state while it
    // creates the window.
    chooserState = {};
    ChooserWindow = create(parent, ChooserCallbackEntry, &chooserState);
    ChooserCreated = ChooserWindow != nullptr;
}

void AddToDialog(const void* address, int addressLength, const XdmcpArray8& authenticationName, const char* name,
                 const char* status, const char* addressText)
{
    const auto add = Entry<AddHostCall>(AddChooserHostOrdinal);
    if (add == nullptr)
        return;
    // Points at the caller's bytes without copying them. When the call comes from
    // OnHostNameResolved, those bytes go with the slot right afterwards.
    const ChooserArray8 authentication{static_cast<win32::WORD>(authenticationName.size()), authenticationName.data()};
    add(address, addressLength, &authentication, name, status, addressText, chooserState.libraryWord);
}

std::string TextOf(const XdmcpArray8& array)
{
    // Copied by the array's length: the packet's bytes have no terminator of their own.
    std::string text(array.begin(), array.end());
    // A zero byte inside the counted text ends it, so the six bytes of "host", 0, "x" give "host".
    const std::size_t end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
}

win32::sockaddr_in InternetAddress(const win32::sockaddr* address, int length)
{
    // Starts at zero, so a short address leaves the rest defined: 4 bytes fill family and port,
    // and sin_addr stays 0.
    win32::sockaddr_in internet{};
    if (address != nullptr && length > 0)
        std::memcpy(&internet, address,
                    static_cast<std::size_t>(length < SocketAddressSize ? length : SocketAddressSize));
    return internet;
}

void FreeSlot(PendingLookup& slot)
{
    // Assigning an empty slot frees the buffer and sets lookup to null, which marks the slot free.
    // The look-up must have ended or been cancelled before.
    slot = PendingLookup{};
}

// Every look-up is cancelled before its buffer goes: a look-up left running would write its
// answer into freed memory.
void AbandonLookups()
{
    for (PendingLookup& slot : pendingLookups) {
        if (slot.lookup != nullptr)
            win32::WSACancelAsyncRequest(slot.lookup);
        FreeSlot(slot);
    }
    PendingLookupCount = 0;
}

void ForgetChooser()
{
    // The window itself is not destroyed here, only its handle is dropped; whoever wants it gone
    // must do that first.
    AbandonLookups();
    // Lets the same hosts be listed again in the next dialog.
    offeredAddresses.clear();
    ChooserCreated = false;
    ChooserWindow = nullptr;
    ChooserHiddenForClient = NoHiddenClient;
}

// A free slot of the table, taking a new one when none is free; null at the hundredth.
PendingLookup* FreeLookupSlot()
{
    for (int i = 0; i < PendingLookupCount; ++i) {
        if (pendingLookups[i].lookup == nullptr)
            return &pendingLookups[i];
    }
    // At a count of 98 the test is 99 >= 100, so slot 98 is given and the count becomes 99; the
    // next call finds 100 >= 100 and gets null.
    if (PendingLookupCount + 1 >= LookupSlots)
        return nullptr;
    // The count grows before the look-up starts. If that fails, the slot still has a null lookup
    // and the loop above finds it next time.
    return &pendingLookups[PendingLookupCount++];
}

bool AlreadyOffered(std::uint32_t address)
{
    for (const std::uint32_t offered : offeredAddresses) {
        if (offered == address)
            return true;
    }
    return false;
}

win32::HWND ChooserParent()
{
    return ServerConfig.WindowMode == 0 ? DisplayInfo.mainWindow : nullptr;
}

}  // namespace

void OfferHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                        const XdmcpArray8& hostName, const XdmcpArray8& status)
{
    // With XdmFirstAvail neither the dialog nor the list of offered hosts is touched.
    if (ServerConfig.XdmFirstAvail)
        XdmcpChooseManager(address, addressLength, authenticationName);
    else
        AddHostToChooser(address, addressLength, authenticationName, hostName, status);
}

void AddHostToChooser(const win32::sockaddr* address, int addressLength, const XdmcpArray8& authenticationName,
                      const XdmcpArray8& hostName, const XdmcpArray8& status)
{
    // Comes before the test for texts, so that a call without them still opens the dialog.
    if (!ChooserCreated)
        CreateChooser(DisplayInfo.mainWindow);
    if (hostName.empty() && status.empty() && authenticationName.empty())
        return;
    if (!ChooserCreated || address == nullptr || addressLength <= 0)
        return;
    const win32::sockaddr_in internet = InternetAddress(address, addressLength);
    if (AlreadyOffered(internet.sin_addr.s_addr))
        return;
    const std::string statusText = TextOf(status);
    const std::string addressText = win32::inet_ntoa(internet.sin_addr);
    const int kept = addressLength < SocketAddressSize ? addressLength : SocketAddressSize;

    if (hostName.empty() && DisplayInfo.WindowsPlatformId == WindowsNT) {
        // The slot first: a look-up is started only where its answer can be kept.
        PendingLookup* slot = FreeLookupSlot();
        if (slot == nullptr)
            return;
        // Held locally until the look-up has started: if it does not start, the buffer is released
        // here and the slot stays free.
        auto buffer = std::make_unique<char[]>(LookupBufferSize);
        const win32::HANDLE lookup = win32::WSAAsyncGetHostByAddr(DisplayInfo.mainWindow, HostLookupDoneMessage,
                                                                  reinterpret_cast<const char*>(&internet.sin_addr), 4,
                                                                  win32::AF_INET, buffer.get(), LookupBufferSize);
        // A look-up that could not start falls through, and the host is listed at once under its
        // status text.
        if (lookup != nullptr) {
            slot->addressText = addressText;
            slot->statusText = statusText;
            // The completion message carries this handle in wParam. It is stored before the
            // message loop runs again, so the answer finds its slot.
            slot->lookup = lookup;
            std::memcpy(slot->address, address, static_cast<std::size_t>(kept));
            slot->addressLength = kept;
            slot->authenticationName = authenticationName;
            slot->buffer = std::move(buffer);
            chooserState.callerWord = reinterpret_cast<win32::ULONG_PTR>(slot->buffer.get());
            // Noted while the name is still awaited, or a repeated Willing would start a second
            // look-up for the same host.
            offeredAddresses.push_back(internet.sin_addr.s_addr);
            return;
        }
    }
    const std::string name = hostName.empty() ? statusText : TextOf(hostName);
    offeredAddresses.push_back(internet.sin_addr.s_addr);
    AddToDialog(address, kept, authenticationName, name.c_str(), statusText.c_str(), addressText.c_str());
}

void OnHostNameResolved(win32::WPARAM lookup, win32::LPARAM lParam)
{
    const auto handle = reinterpret_cast<win32::HANDLE>(lookup);
    // Null marks a free slot, so a null handle would match one whose buffer is gone.
    if (handle == reinterpret_cast<win32::HANDLE>(-1) || handle == nullptr)
        return;
    PendingLookup* slot = nullptr;
    for (int i = 0; i < PendingLookupCount; ++i) {
        if (pendingLookups[i].lookup == handle)
            slot = &pendingLookups[i];
    }
    // An answer already in the message queue when its look-up was cancelled can still arrive; its
    // slot is empty by then.
    if (slot == nullptr) {
        TraceLogF(TraceErrors, "Cannot find Save element SavePtr = %d, wParam = %d\n", PendingLookupCount,
                  static_cast<int>(lookup));
        return;
    }
    const int error = win32::WSAGETASYNCERROR(lParam);
    // The status text stands in as the name when the look-up failed or brought none.
    std::string name = slot->statusText;
    if (error == 0) {
        // Winsock puts the hostent at the start of the buffer and its strings behind it, so h_name
        // is valid only until the slot is freed; name takes a copy.
        const auto* host = reinterpret_cast<const win32::hostent*>(slot->buffer.get());
        if (host->h_name != nullptr)
            name = host->h_name;
    }
    if (!ChooserCreated) {
        TraceLogF(TraceGeneral, "Initializing XDM Host Dialog\n");
        CreateChooser(ChooserParent());
    }
    AddToDialog(slot->address, slot->addressLength, slot->authenticationName, name.c_str(), slot->statusText.c_str(),
                slot->addressText.c_str());
    // Comes last, because the call above reads the address and the texts out of the slot.
    FreeSlot(*slot);
}

int HostChooserCallback(int result, const void* address, int addressLength, const ChooserArray8* authentication)
{
    switch (result) {
    case ChooserChosen: {
        // Stays empty when the dialog passes no authentication; otherwise the bytes are copied out
        // of the dialog's memory.
        XdmcpArray8 name;
        if (authentication != nullptr && authentication->data != nullptr)
            name.assign(authentication->data, authentication->data + authentication->length);
        XdmcpChooseManager(static_cast<const win32::sockaddr*>(address), addressLength, name);
        break;
    }
    case ChooserCancelled:
    case ChooserClosed:
        XdmcpChooseManager(nullptr, 0, {});
        break;
    case ChooserQuit:
        TraceLogF(TraceGeneral, "quit: from XDMCP\n");
        // Posted, so this callback returns to the dialog before the main window begins to close.
        win32::PostMessage(DisplayInfo.mainWindow, win32::WM_SYSCOMMAND, win32::SC_CLOSE, 0);
        break;
    default:
        break;
    }
    ForgetChooser();
    return 0;
}

void CloseHostChooser()
{
    // Destroyed without its answer: a late Cancel would turn XDMCP off in the new generation.
    if (ChooserWindow != nullptr && win32::IsWindow(ChooserWindow))
        win32::DestroyWindow(ChooserWindow);
    // Comes after the window is destroyed, since it clears the handle needed for that.
    ForgetChooser();
}

void HideHostChooser(int clientIndex)
{
    if (ChooserWindow == nullptr)
        return;
    win32::ShowWindow(ChooserWindow, win32::SW_HIDE);
    // The latest client to hide the dialog is the one that can show it: after hiding for 3 and
    // then 5, a show for 3 does nothing and a show for 5 brings it back.
    ChooserHiddenForClient = clientIndex;
}

void ShowHostChooser(int clientIndex)
{
    if (clientIndex != ChooserHiddenForClient || ChooserWindow == nullptr)
        return;
    win32::ShowWindow(ChooserWindow, win32::SW_SHOW);
    ChooserHiddenForClient = NoHiddenClient;
}
