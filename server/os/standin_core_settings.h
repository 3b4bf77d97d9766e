#pragma once

// FIXME: stand-in for settings of the server core that its options, access control,
// authorization and XDMCP code will own, none of which is written yet: the settings are plain
// globals, and the setters only record what they are given (no host is resolved).

#include <cstdint>
#include <string>

extern bool accessControlDefeated;
extern std::int32_t AuditLevel;
extern bool BugCompatibility;
extern bool TerminateAtReset;
extern bool XTestDisabled;

constexpr int XdmcpStateOff = 11;
extern int xdmcpInitialState;
extern bool xdmcpOneSession;
extern bool xdmcpAccessRules;

// What the setters were last given.
extern std::string authorizationFilePath;
extern std::string xdmcpManagerHost;
extern std::string xdmcpManufacturerId;
extern std::string xdmcpDisplayClass;

void SetAuthorityFile(const char* path);
void XdmcpSetManagerHost(int count, const char* const* values, int index);
void UseXdmcpAccessControl();
void XdmcpSetManufacturerId(const char* text, int length);
void XdmcpSetDisplayClass(const char* text, int length);
