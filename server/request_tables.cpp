#include "server/atom.h"
#include "server/clear_area.h"
#include "server/colormap_requests.h"
#include "server/cursor_requests.h"
#include "server/dispatch.h"
#include "server/drawing_requests.h"
#include "server/extension.h"
#include "server/font_requests.h"
#include "server/font_list_requests.h"
#include "server/gc_requests.h"
#include "server/input_requests.h"
#include "server/property.h"
#include "server/protocol/errors.h"
#include "server/selection.h"
#include "server/os/access.h"
#include "server/os/fatal_error.h"
#include "server/server_grab.h"
#include "server/setup.h"
#include "server/window_requests.h"

namespace {

constexpr int StringNotImplemented = 265;

// The core requests this server serves, installed by FillRequestTables; every other opcode
// reaches HandleBadRequest.
struct CoreRequest {
    int opcode;
    RequestHandler handler;
};
constexpr CoreRequest coreRequests[] = {
    {1, HandleCreateWindow},
    {2, HandleChangeWindowAttributes},
    {3, HandleGetWindowAttributes},
    {4, HandleDestroyWindow},
    {5, HandleDestroySubwindows},
    {7, HandleReparentWindow},
    {8, HandleMapWindow},
    {9, HandleMapSubwindows},
    {10, HandleUnmapWindow},
    {11, HandleUnmapSubwindows},
    {12, HandleConfigureWindow},
    {13, HandleCirculateWindow},
    {14, HandleGetGeometry},
    {15, HandleQueryTree},
    {16, HandleInternAtom},
    {17, HandleGetAtomName},
    {18, HandleChangeProperty},
    {19, HandleDeleteProperty},
    {20, HandleGetProperty},
    {21, HandleListProperties},
    {22, HandleSetSelectionOwner},
    {23, HandleGetSelectionOwner},
    {24, HandleConvertSelection},
    {36, HandleGrabServer},
    {37, HandleUngrabServer},
    {38, HandleQueryPointer},
    {40, HandleTranslateCoords},
    {43, HandleGetInputFocus},
    {45, HandleOpenFont},
    {46, HandleCloseFont},
    {47, HandleQueryFont},
    {48, HandleQueryTextExtents},
    {49, HandleListFonts},
    {50, HandleListFontsWithInfo},
    {51, HandleSetFontPath},
    {52, HandleGetFontPath},
    {53, HandleCreatePixmap},
    {54, HandleFreePixmap},
    {55, HandleCreateGC},
    {56, HandleChangeGC},
    {57, HandleCopyGC},
    {58, HandleSetDashes},
    {59, HandleSetClipRectangles},
    {60, HandleFreeGC},
    {ClearAreaOpcode, HandleClearToBackground},
    {62, HandleCopyArea},
    {63, HandleCopyPlane},
    {64, HandlePolyPoint},
    {65, HandlePolyLine},
    {66, HandlePolySegment},
    {67, HandlePolyRectangle},
    {68, HandlePolyArc},
    {69, HandleFillPoly},
    {70, HandlePolyFillRectangle},
    {71, HandlePolyFillArc},
    {72, HandlePutImage},
    {73, HandleGetImage},
    {74, HandlePolyText},
    {75, HandlePolyText},
    {76, HandleImageText8},
    {77, HandleImageText16},
    {78, HandleCreateColormap},
    {79, HandleFreeColormap},
    {80, HandleCopyColormapAndFree},
    {81, HandleInstallColormap},
    {82, HandleUninstallColormap},
    {83, HandleListInstalledColormaps},
    {84, HandleAllocColor},
    {85, HandleAllocNamedColor},
    {86, HandleAllocColorCells},
    {87, HandleAllocColorPlanes},
    {88, HandleFreeColors},
    {89, HandleStoreColors},
    {90, HandleStoreNamedColor},
    {91, HandleQueryColors},
    {92, HandleLookupColor},
    {93, HandleCreateCursor},
    {94, HandleCreateGlyphCursor},
    {95, HandleFreeCursor},
    {96, HandleRecolorCursor},
    {97, HandleQueryBestSize},
    {98, HandleQueryExtension},
    {99, HandleListExtensions},
    {101, HandleGetKeyboardMapping},
    {109, HandleChangeHosts},
    {110, HandleListHosts},
    {111, HandleChangeAccessControl},
    {112, HandleChangeCloseDownMode},
    {113, HandleKillClient},
    {114, HandleRotateProperties},
    {119, HandleGetModifierMapping},
    {127, HandleNoOperation},
};

}  // namespace

RequestHandler requestTable[RequestTableSize] = {};

void FillRequestTables()
{
    initialRequestTable[1] = HandleConnectionPrefix;
    initialRequestTable[2] = HandleConnectionSetup;
    for (const CoreRequest& request : coreRequests) {
        if (requestTable[request.opcode] == nullptr)
            requestTable[request.opcode] = request.handler;
    }
    for (int opcode = 0; opcode < RequestTableSize; ++opcode) {
        if (requestTable[opcode] == nullptr)
            requestTable[opcode] = HandleBadRequest;
        // Every core opcode has its swapped twin, which checks the length before it reaches a
        // native slot that may still be HandleBadRequest.
        if (swappedRequestTable[opcode] == nullptr)
            swappedRequestTable[opcode] = HandleBadRequest;
        if (replySwapTable[opcode] == nullptr)
            replySwapTable[opcode] = SwapNotImplemented;
    }
    for (int type = CoreEventLimit; type < EventSwapTableSize; ++type)
        eventSwapTable[type] = SwapNotImplemented;
}

void SwapNotImplemented(ClientRecord*, std::int32_t, void*)
{
    FatalErrorById(StringNotImplemented);
}

void SwapNotImplemented(const void*, void*)
{
    FatalErrorById(StringNotImplemented);
}

int HandleBadRequest(ClientRecord*)
{
    return BadRequest;
}

int HandleNoOperation(ClientRecord* client)
{
    if (client->requestLength == 0)
        return BadLength;
    return client->exception;
}
