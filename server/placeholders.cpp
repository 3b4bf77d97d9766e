#include "server/placeholders.h"

#include "server/client.h"
#include "server/os/signals.h"
#include "win32/winsock/winsock.h"

void OpenListeningSockets()
{
    // The listeners themselves are still to come; the signal step is already the real one.
    InstallServerSignalHandlers();
}

bool StartWinsock(int transportType)
{
    static bool started = false;
    if (transportType == SocketTransport && !started) {
        win32::WSADATA data{};
        started = win32::WSAStartup(0x0101, &data) == 0;
    }
    return true;
}

void ResetListeningSockets()
{
}

void ShutdownConnections()
{
}

bool AcceptNewClients(ClientRecord*, void*)
{
    return true;
}

void StopReadingClient(ClientRecord*)
{
}

void ResumeReadingClient(ClientRecord*)
{
}

void ListenToSingleClient(ClientRecord*)
{
}

void ResumeAllClientsAfterGrab()
{
}

void CloseClient(ClientRecord*)
{
}

void CloseAllClients()
{
}

int ReadClientRequest(ClientRecord*)
{
    return 0;
}

bool ClientHasBufferedInput(ClientRecord*)
{
    return false;
}

void RequeueCurrentRequest(ClientRecord*)
{
}

void TraceClientInput(ClientRecord*)
{
}

void FlushAllClients()
{
}

void FlushUrgentOutput()
{
}

bool BuildSetupBlock()
{
    return true;
}

void FreeSetupBlock()
{
}

void ResetSelections()
{
}

void StartExtensions(int, char**)
{
}

void CloseAllExtensions()
{
}

MinorOpcodeProc ExtensionMinorOpcodeProc(int)
{
    return nullptr;
}
