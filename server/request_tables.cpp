/*
 * Fills the tables through which requests, replies and events are dispatched by number.
 * FillRequestTables puts the handlers of a constant list into the request slots that are still
 * null, then gives the remaining null request and reply slots a fallback. After that a lookup by
 * opcode in those tables finds a function without a null test. The fallbacks differ in weight: an
 * unserved request gets an error code, while a missing swapper is fatal.
 */
#include "server/atom.h"
#include "server/clear_area.h"
#include "server/colormap_requests.h"
#include "server/cursor_requests.h"
#include "server/dispatch.h"
#include "server/drawing_requests.h"
#include "server/extension.h"
#include "server/font_requests.h"
#include "server/font_list_requests.h"
#include "server/event_requests.h"
#include "server/grab_requests.h"
#include "server/gc_requests.h"
#include "server/input_requests.h"
#include "server/keyboard_requests.h"
#include "server/property.h"
#include "server/protocol/errors.h"
#include "server/protocol/requests.h"
#include "server/selection.h"
#include "server/os/access.h"
#include "server/os/fatal_error.h"
#include "server/server_grab.h"
#include "server/setup.h"
#include "server/window_requests.h"

namespace {

// The message number both SwapNotImplemented overloads hand to FatalErrorById.
constexpr int StringNotImplemented = 265;

// The core requests this server serves, installed by FillRequestTables; every other opcode
// reaches HandleBadRequest.
struct CoreRequest {
    // Used directly as an index into requestTable, so it has to lie in 0 to RequestTableSize - 1;
    // the filling loop does not test it.
    int opcode;
    RequestHandler handler;
};
// The order of the rows has no effect as long as the opcodes differ. If one were listed twice, the
// first row would win, because the second would find its slot taken. PolyText8 and PolyText16
// share one handler, whereas the two ImageText requests have one each.
constexpr CoreRequest coreRequests[] = {
    {CreateWindowOpcode, HandleCreateWindow},
    {ChangeWindowAttributesOpcode, HandleChangeWindowAttributes},
    {GetWindowAttributesOpcode, HandleGetWindowAttributes},
    {DestroyWindowOpcode, HandleDestroyWindow},
    {DestroySubwindowsOpcode, HandleDestroySubwindows},
    {ChangeSaveSetOpcode, HandleChangeSaveSet},
    {ReparentWindowOpcode, HandleReparentWindow},
    {MapWindowOpcode, HandleMapWindow},
    {MapSubwindowsOpcode, HandleMapSubwindows},
    {UnmapWindowOpcode, HandleUnmapWindow},
    {UnmapSubwindowsOpcode, HandleUnmapSubwindows},
    {ConfigureWindowOpcode, HandleConfigureWindow},
    {CirculateWindowOpcode, HandleCirculateWindow},
    {GetGeometryOpcode, HandleGetGeometry},
    {QueryTreeOpcode, HandleQueryTree},
    {InternAtomOpcode, HandleInternAtom},
    {GetAtomNameOpcode, HandleGetAtomName},
    {ChangePropertyOpcode, HandleChangeProperty},
    {DeletePropertyOpcode, HandleDeleteProperty},
    {GetPropertyOpcode, HandleGetProperty},
    {ListPropertiesOpcode, HandleListProperties},
    {SetSelectionOwnerOpcode, HandleSetSelectionOwner},
    {GetSelectionOwnerOpcode, HandleGetSelectionOwner},
    {ConvertSelectionOpcode, HandleConvertSelection},
    {SendEventOpcode, HandleSendEvent},
    {GrabPointerOpcode, HandleGrabPointer},
    {UngrabPointerOpcode, HandleUngrabPointer},
    {GrabButtonOpcode, HandleGrabButton},
    {UngrabButtonOpcode, HandleUngrabButton},
    {ChangeActivePointerGrabOpcode, HandleChangeActivePointerGrab},
    {GrabKeyboardOpcode, HandleGrabKeyboard},
    {UngrabKeyboardOpcode, HandleUngrabKeyboard},
    {GrabKeyOpcode, HandleGrabKey},
    {UngrabKeyOpcode, HandleUngrabKey},
    {AllowEventsOpcode, HandleAllowEvents},
    {GrabServerOpcode, HandleGrabServer},
    {UngrabServerOpcode, HandleUngrabServer},
    {QueryPointerOpcode, HandleQueryPointer},
    {GetMotionEventsOpcode, HandleGetMotionEvents},
    {TranslateCoordinatesOpcode, HandleTranslateCoords},
    {WarpPointerOpcode, HandleWarpPointer},
    {SetInputFocusOpcode, HandleSetInputFocus},
    {GetInputFocusOpcode, HandleGetInputFocus},
    {QueryKeymapOpcode, HandleQueryKeymap},
    {OpenFontOpcode, HandleOpenFont},
    {CloseFontOpcode, HandleCloseFont},
    {QueryFontOpcode, HandleQueryFont},
    {QueryTextExtentsOpcode, HandleQueryTextExtents},
    {ListFontsOpcode, HandleListFonts},
    {ListFontsWithInfoOpcode, HandleListFontsWithInfo},
    {SetFontPathOpcode, HandleSetFontPath},
    {GetFontPathOpcode, HandleGetFontPath},
    {CreatePixmapOpcode, HandleCreatePixmap},
    {FreePixmapOpcode, HandleFreePixmap},
    {CreateGCOpcode, HandleCreateGC},
    {ChangeGCOpcode, HandleChangeGC},
    {CopyGCOpcode, HandleCopyGC},
    {SetDashesOpcode, HandleSetDashes},
    {SetClipRectanglesOpcode, HandleSetClipRectangles},
    {FreeGCOpcode, HandleFreeGC},
    {ClearAreaOpcode, HandleClearToBackground},
    {CopyAreaOpcode, HandleCopyArea},
    {CopyPlaneOpcode, HandleCopyPlane},
    {PolyPointOpcode, HandlePolyPoint},
    {PolyLineOpcode, HandlePolyLine},
    {PolySegmentOpcode, HandlePolySegment},
    {PolyRectangleOpcode, HandlePolyRectangle},
    {PolyArcOpcode, HandlePolyArc},
    {FillPolyOpcode, HandleFillPoly},
    {PolyFillRectangleOpcode, HandlePolyFillRectangle},
    {PolyFillArcOpcode, HandlePolyFillArc},
    {PutImageOpcode, HandlePutImage},
    {GetImageOpcode, HandleGetImage},
    {PolyText8Opcode, HandlePolyText},
    {PolyText16Opcode, HandlePolyText},
    {ImageText8Opcode, HandleImageText8},
    {ImageText16Opcode, HandleImageText16},
    {CreateColormapOpcode, HandleCreateColormap},
    {FreeColormapOpcode, HandleFreeColormap},
    {CopyColormapAndFreeOpcode, HandleCopyColormapAndFree},
    {InstallColormapOpcode, HandleInstallColormap},
    {UninstallColormapOpcode, HandleUninstallColormap},
    {ListInstalledColormapsOpcode, HandleListInstalledColormaps},
    {AllocColorOpcode, HandleAllocColor},
    {AllocNamedColorOpcode, HandleAllocNamedColor},
    {AllocColorCellsOpcode, HandleAllocColorCells},
    {AllocColorPlanesOpcode, HandleAllocColorPlanes},
    {FreeColorsOpcode, HandleFreeColors},
    {StoreColorsOpcode, HandleStoreColors},
    {StoreNamedColorOpcode, HandleStoreNamedColor},
    {QueryColorsOpcode, HandleQueryColors},
    {LookupColorOpcode, HandleLookupColor},
    {CreateCursorOpcode, HandleCreateCursor},
    {CreateGlyphCursorOpcode, HandleCreateGlyphCursor},
    {FreeCursorOpcode, HandleFreeCursor},
    {RecolorCursorOpcode, HandleRecolorCursor},
    {QueryBestSizeOpcode, HandleQueryBestSize},
    {QueryExtensionOpcode, HandleQueryExtension},
    {ListExtensionsOpcode, HandleListExtensions},
    {ChangeKeyboardMappingOpcode, HandleChangeKeyboardMapping},
    {GetKeyboardMappingOpcode, HandleGetKeyboardMapping},
    {ChangeKeyboardControlOpcode, HandleChangeKeyboardControl},
    {GetKeyboardControlOpcode, HandleGetKeyboardControl},
    {BellOpcode, HandleBell},
    {ChangePointerControlOpcode, HandleChangePointerControl},
    {GetPointerControlOpcode, HandleGetPointerControl},
    {SetScreenSaverOpcode, HandleSetScreenSaver},
    {GetScreenSaverOpcode, HandleGetScreenSaver},
    {ChangeHostsOpcode, HandleChangeHosts},
    {ListHostsOpcode, HandleListHosts},
    {SetAccessControlOpcode, HandleChangeAccessControl},
    {SetCloseDownModeOpcode, HandleChangeCloseDownMode},
    {KillClientOpcode, HandleKillClient},
    {RotatePropertiesOpcode, HandleRotateProperties},
    {ForceScreenSaverOpcode, HandleForceScreenSaver},
    {SetPointerMappingOpcode, HandleSetPointerMapping},
    {GetPointerMappingOpcode, HandleGetPointerMapping},
    {SetModifierMappingOpcode, HandleSetModifierMapping},
    {GetModifierMappingOpcode, HandleGetModifierMapping},
    {NoOperationOpcode, HandleNoOperation},
};

}  // namespace

// Starts out all null, and null is what marks a slot as unclaimed when FillRequestTables runs.
RequestHandler requestTable[RequestTableSize] = {};

// Request and reply slots that are already set are kept, so a function installed before this call
// survives it and a second call leaves them alone. Event swappers from CoreEventLimit upwards are
// overwritten each time, so they have to be installed after this call.
void FillRequestTables()
{
    // These two slots are written without a null test, unlike the tables below, and the other
    // slots of this table are left as they are.
    initialRequestTable[1] = HandleConnectionPrefix;
    initialRequestTable[2] = HandleConnectionSetup;
    for (const CoreRequest& request : coreRequests) {
        // The null test lets a handler that was installed earlier take precedence over the core
        // one.
        if (requestTable[request.opcode] == nullptr)
            requestTable[request.opcode] = request.handler;
    }
    // This loop has to come after the one above: run first, it would put HandleBadRequest in every
    // empty slot, and the core handlers would then find no null slot to claim.
    for (int opcode = 0; opcode < RequestTableSize; ++opcode) {
        if (requestTable[opcode] == nullptr)
            requestTable[opcode] = HandleBadRequest;
        // Every core opcode has its swapped twin, which checks the length before it reaches a
        // native slot that may still be HandleBadRequest.
        if (swappedRequestTable[opcode] == nullptr)
            swappedRequestTable[opcode] = HandleBadRequest;
        // WriteReplyToClient goes through this table only for clients of the other byte order, so
        // a missing swapper goes unnoticed until such a client gets that reply. The fallback then
        // turns a call through null into a reported fatal error.
        if (replySwapTable[opcode] == nullptr)
            replySwapTable[opcode] = SwapNotImplemented;
    }
    // Types below CoreEventLimit are not touched here. The name SwapNotImplemented is overloaded,
    // and the element type of the table picks the overload: two pointers here, client, size and
    // data for the reply table above.
    for (int type = CoreEventLimit; type < EventSwapTableSize; ++type)
        eventSwapTable[type] = SwapNotImplemented;
}

// The form that fits a reply swapper. It ignores its arguments, since writing a reply in the wrong
// byte order would leave the client misreading the rest of its stream.
void SwapNotImplemented(ClientRecord*, std::int32_t, void*)
{
    FatalErrorById(StringNotImplemented);
}

// The form that fits an event swapper, which gets a source and a destination and no client.
void SwapNotImplemented(const void*, void*)
{
    FatalErrorById(StringNotImplemented);
}

// Answers only with the error code and neither reads the client nor writes to it, so it can stand
// in any slot of the request tables, whatever the opcode.
int HandleBadRequest(ClientRecord*)
{
    return BadRequest;
}

// Accepts a request of any length from one unit up without looking at its contents, so a client
// can use it as padding.
int HandleNoOperation(ClientRecord* client)
{
    // A request counts its own header in its length, so 0 cannot describe a real one.
    if (client->requestLength == 0)
        return BadLength;
    // The client's own exception field is the result rather than a constant, so a state recorded
    // there reaches the caller.
    return client->exception;
}
