#pragma once

// The X Image Extension's door: its registration, per-client records, request tables, and the
// wire forms of its seven errors and five events.

#include <cstdint>

#include "server/client.h"
#include "xie/engine/xie_records.h"

struct ExtensionRecord;

constexpr std::uint16_t XieMajorVersion = 5;
constexpr std::uint16_t XieMinorVersion = 0;
constexpr int XieRequestCount = 27;  // minor opcodes 0 to 26
constexpr int XieEventCount = 5;
constexpr int XieErrorCount = 7;

// Minor opcodes.
enum XieMinorOpcode : std::uint8_t {
    XieQueryImageExtensionOpcode = 1,
    XieQueryTechniquesOpcode = 2,
    XieCreateColorListOpcode = 3,
    XieDestroyColorListOpcode = 4,
    XiePurgeColorListOpcode = 5,
    XieQueryColorListOpcode = 6,
    XieCreateLUTOpcode = 7,
    XieDestroyLUTOpcode = 8,
    XieCreatePhotomapOpcode = 9,
    XieDestroyPhotomapOpcode = 10,
    XieQueryPhotomapOpcode = 11,
    XieCreateROIOpcode = 12,
    XieDestroyROIOpcode = 13,
    XieCreatePhotospaceOpcode = 14,
    XieDestroyPhotospaceOpcode = 15,
    XieExecuteImmediateOpcode = 16,
    XieCreatePhotofloOpcode = 17,
    XieDestroyPhotofloOpcode = 18,
    XieExecutePhotofloOpcode = 19,
    XieModifyPhotofloOpcode = 20,
    XieRedefinePhotofloOpcode = 21,
    XiePutClientDataOpcode = 22,
    XieGetClientDataOpcode = 23,
    XieQueryPhotofloOpcode = 24,
    XieAwaitOpcode = 25,
    XieAbortOpcode = 26,
};

// The extension's errors, error base + n.
enum XieResourceErrorKind : int {
    XieColorListError = 0,
    XieLUTError = 1,
    XiePhotofloError = 2,
    XiePhotomapError = 3,
    XiePhotospaceError = 4,
    XieROIError = 5,
    XieFloErrorKind = 6,
};

// Flo error codes (byte 11 of the Flo error).
enum XieFloErrorCodeValue : std::uint8_t {
    FloAccess = 1,
    FloAlloc = 2,
    FloColormap = 3,
    FloColorList = 4,
    FloDomain = 5,
    FloDrawable = 6,
    FloElement = 7,
    FloGC = 8,
    FloID = 9,
    FloLength = 10,
    FloLUT = 11,
    FloMatch = 12,
    FloOperator = 13,
    FloPhotomap = 14,
    FloROI = 15,
    FloSource = 16,
    FloTechnique = 17,
    FloValue = 18,
    FloImplementation = 19,
};

// Event kinds, event base + n.
enum XieEventKind : std::uint8_t {
    XieColorAllocEvent = 0,
    XieDecodeNotifyEvent = 1,
    XieExportAvailableEvent = 2,
    XieImportObscuredEvent = 3,
    XiePhotofloDoneEvent = 4,
};

// PhotofloDone outcomes.
constexpr std::uint8_t XieFloOutcomeDone = 1;
constexpr std::uint8_t XieFloOutcomeAborted = 2;
constexpr std::uint8_t XieFloOutcomeError = 3;

struct XieClientRecord {
    std::uint32_t fakeId;  // 0: no record yet
    RequestHandler* requestTable;
    RequestHandler* swappedRequestTable;
    std::uint16_t version;
};

extern XieClientRecord XieClientTable[MaxClients];
// How many clients of each slot have gone, never reset: a record that names a client by its
// slot keeps the count it saw, and a later client in the slot has another.
extern std::uint32_t XieClientSerials[MaxClients];
extern ExtensionRecord* XieExtensionEntry;
extern int XieEventBase;
extern int XieErrorBase;

// Resource types, made anew by XieSetUp each generation.
extern std::uint32_t XieResourceClass;
extern std::uint32_t XieColorListResourceType;
extern std::uint32_t XieLUTResourceType;
extern std::uint32_t XiePhotofloResourceType;
extern std::uint32_t XiePhotomapResourceType;
extern std::uint32_t XiePhotospaceResourceType;
extern std::uint32_t XieROIResourceType;
extern std::uint32_t XieClientResourceType;

// Started by StartExtensions under EnableExtImage; every failure is fatal (310).
void XieSetUp();
// The device-level hook: fills the device table; 0 is success.
int XieInitDevice();
void XieReset(ExtensionRecord* extension);
const char* XieRequestName(int minorOpcode);
void XieGetRequestTables(std::uint16_t version, RequestHandler** table, RequestHandler** swappedTable);

bool XieAddClient(ClientRecord* client, std::uint16_t version);
int XieDeleteClient(void* record, std::uint32_t id);

int XieDispatchRequest(ClientRecord* client);
int XieDispatchSwappedRequest(ClientRecord* client);
int HandleXieBadRequest(ClientRecord* client);
int HandleXieQueryImageExtension(ClientRecord* client);
int HandleSwappedXieQueryImageExtension(ClientRecord* client);

// Errors and events. Each writes nothing to a gone client; every packet starts zeroed.
int XieSendResourceError(ClientRecord* client, int kind, std::uint32_t id);
// The recorded Flo error of the photoflo; codes 0, 9 and above 19 are not sent
// (BadImplementation).
int XieSendFloError(ClientRecord* client, XiePhotoflo* flo);
int XieSendFloIdError(ClientRecord* client, std::uint32_t photospaceId, std::uint32_t floId);
// The photoflo's event packet to its executing client; a kind above 4 is BadImplementation.
int XieSendFloEvent(XiePhotoflo* flo);
// The converters of the five events for clients of the other byte order, at their codes.
void XieInstallEventSwappers();

// The flo-error recorders: they write bytes 11 and 16 on of the photoflo's error packet.
void XieFloError(XiePhotoflo* flo, std::uint16_t tag, std::uint16_t type, std::uint8_t code);
void XieFloElementError(XiePhotoflo* flo, const XieElement* element, std::uint8_t code);
void XieFloResourceError(XiePhotoflo* flo, const XieElement* element, std::uint8_t code, std::uint32_t id);
void XieFloDomainError(XiePhotoflo* flo, const XieElement* element, std::uint16_t domainTag);
void XieFloOperatorError(XiePhotoflo* flo, const XieElement* element, std::uint8_t op);
void XieFloTechniqueError(XiePhotoflo* flo, const XieElement* element, std::uint16_t group, std::uint16_t number,
                          std::uint16_t parameterUnits);
void XieFloValueError(XiePhotoflo* flo, const XieElement* element, std::uint32_t value);
