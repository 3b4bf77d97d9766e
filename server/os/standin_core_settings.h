#pragma once

// FIXME(#39): stand-in for settings of the server core that its XDMCP code will own: the
// settings are plain globals, and the setters only record what they are given (no host is
// resolved).

#include <cstdint>
#include <string>

extern bool BugCompatibility;
extern bool TerminateAtReset;
extern bool XTestDisabled;

constexpr int XdmcpStateOff = 11;
extern int xdmcpInitialState;
extern bool xdmcpOneSession;

// What the setters were last given.
extern std::string xdmcpManagerHost;
extern std::string xdmcpManufacturerId;
extern std::string xdmcpDisplayClass;

void XdmcpSetManagerHost(int count, const char* const* values, int index);
void XdmcpSetManufacturerId(const char* text, int length);
void XdmcpSetDisplayClass(const char* text, int length);
