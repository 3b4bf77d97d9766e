#pragma once

// Authorization: the MIT-MAGIC-COOKIE-1 cookies of the authority file and of XDMCP, and the
// decision whether a client in connection set-up may go on.

#include <cstdint>
#include <cstdio>

struct ClientRecord;

struct AuthSchemeEntry {
    std::uint16_t nameLength;
    const char* name;
    bool (*add)(int length, const char* data, std::uint32_t id);
    // The cookie's id, or -1 with `reason` set.
    std::int64_t (*check)(int length, const char* data, ClientRecord* client, const char** reason);
    void (*reset)();
    // Drops the cookies of ids first to last, the authority file's of an earlier read.
    void (*removeRange)(std::uint32_t first, std::uint32_t last);
};

struct CookieEntry {
    CookieEntry* next;
    std::uint16_t length;
    std::uint8_t* data;
    std::uint32_t id;
};

extern CookieEntry* cookieList;
extern std::uint32_t authNextId;
extern bool authFileReloadPending;

// Null when the client may go on, else the reason of the refusal.
const char* AuthorizeClient(ClientRecord* client, int nameLength, const char* name, int dataLength, const char* data);
std::int64_t CheckAuthorizationData(int nameLength, const char* name, int dataLength, const char* data,
                                    ClientRecord* client, const char** reason);
// Replaces the authority file's cookies by the file's records for this display and host;
// answers how many it took.
int ReadAuthorityFile();
// The same from an open authority file.
int ReadAuthorityRecords(std::FILE* file);
bool AddAuthorizationData(int nameLength, const char* name, int dataLength, const char* data);
void ResetAuthorizationSchemes();
void RegisterAuthorizationNames();
// Null clears the path: no authority file is read.
void SetAuthorityFile(const char* path);
const char* AuthorityFilePath();

bool CookieAdd(int length, const char* data, std::uint32_t id);
std::int64_t CookieCheck(int length, const char* data, ClientRecord* client, const char** reason);
void CookieReset();
void CookieRemoveRange(std::uint32_t first, std::uint32_t last);
