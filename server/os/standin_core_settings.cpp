/*
 * Keeps server settings as globals; the setters store copies, so the caller's buffers may go away
 * after the call.
 */
#include "server/os/standin_core_settings.h"

bool BugCompatibility = false;
bool TerminateAtReset = false;
bool XTestDisabled = false;
int xdmcpInitialState = XdmcpStateOff;
bool xdmcpOneSession = false;

std::string xdmcpManagerHost;
std::string xdmcpManufacturerId = "VantrelX";
std::string xdmcpDisplayClass = "VantrelX";

void XdmcpSetManagerHost(int count, const char* const* values, int index)
{
    // An index outside the list or a null entry clears the host: with count 3, index 3 stores an
    // empty string.
    xdmcpManagerHost = index >= 0 && index < count && values[index] != nullptr ? values[index] : "";
}

void XdmcpSetManufacturerId(const char* text, int length)
{
    // A negative length counts as 0; cast directly, it would become a huge size.
    xdmcpManufacturerId.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

void XdmcpSetDisplayClass(const char* text, int length)
{
    xdmcpDisplayClass.assign(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}
