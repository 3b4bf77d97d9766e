#pragma once

// The server's main procedure and its generation cycle, and the client private areas.

#include <cstdint>

struct ClientRecord;
struct CursorRecord;
struct ScreenTable;

// Runs server generations until termination; answers 0.
int ServerMain(int argc, char** argv);

// Fills the screen table's formats and registers the screens, at the start of every
// generation: the device layer's set-up unless a test program puts its own here before
// ServerMain.
using ScreenSetUpProcedure = void (*)(ScreenTable* table, int argc, char** argv);
extern ScreenSetUpProcedure screenSetUpHook;

extern bool serverMainEntered;
// 1 in the first generation.
extern std::uint32_t serverGeneration;

// The arguments as option files left them, for every generation.
extern int serverArgc;
extern char** serverArgv;

// The display number in decimal; "0" until the configuration is applied.
constexpr int DisplayNameSize = 16;
extern char displayName[DisplayNameSize];

extern CursorRecord* rootCursor;

// Closes the screens last first: their scratch objects, their close chains and their records.
// The generation's end does it after the resources are gone.
void CloseAllScreens();

// Screen saver settings (timeout and interval in milliseconds), reset from their defaults at
// every generation. Timeout and interval are stored and reported only.
extern std::int32_t ScreenSaverTimeout;
extern std::int32_t ScreenSaverInterval;
extern std::int32_t SaverPreferBlanking;
extern std::int32_t SaverAllowExposures;
extern std::int32_t defaultScreenSaverTime;
extern std::int32_t defaultScreenSaverInterval;
extern std::int32_t defaultScreenSaverBlanking;
extern std::int32_t defaultScreenSaverExposures;
// Whether the screen saver shows its logo.
extern bool SaverLogoEnabled;
// The font of the root cursor and of the cursors the server makes.
extern const char* CursorFontName;

// The missing-alias-files text last shown, so that each distinct text is shown once.
constexpr int ReportedAliasFilesTextSize = 1024;
extern char ReportedAliasFilesText[ReportedAliasFilesTextSize];

// Client private sizes; with none reserved the total is a bare record.
extern int clientPrivateCount;
extern std::uint32_t* clientPrivateSizes;
extern std::int64_t totalClientRecordSize;

// Lays out the client's private area; false when the server client's own block cannot be had.
[[nodiscard]] bool AttachClientPrivates(ClientRecord* client);
void ResetClientPrivateSizes();
