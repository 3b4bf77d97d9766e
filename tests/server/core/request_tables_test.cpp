/*
 * Checks the tables that lead from a request or event number to its function. The main test plants
 * functions of its own in some slots, calls FillRequestTables, and then expects the planted ones
 * kept, the core opcodes at their handlers and the remaining slots at a default rather than null.
 * The tables are global, so the test puts back or empties the slots it planted before it ends. The
 * other two tests call the small handlers and the bit counter directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "server/atom.h"
#include "server/clear_area.h"
#include "server/client.h"
#include "server/colormap_requests.h"
#include "server/cursor_requests.h"
#include "server/dispatch.h"
#include "server/drawing_requests.h"
#include "server/extension.h"
#include "server/font_requests.h"
#include "server/font_list_requests.h"
#include "server/event_requests.h"
#include "server/gc_requests.h"
#include "server/grab_requests.h"
#include "server/input_requests.h"
#include "server/keyboard_requests.h"
#include "server/os/access.h"
#include "server/property.h"
#include "server/selection.h"
#include "server/protocol/errors.h"
#include "server/server_grab.h"
#include "server/window_requests.h"

namespace {

// The declared pointer type fixes which function the shared name stands for, so the constants can
// be compared with entries of the reply table and the event table.
constexpr ReplySwapProc ReplyNotImplemented = SwapNotImplemented;
constexpr EventSwapProc EventNotImplemented = SwapNotImplemented;

// This stub and the two after it are markers: the test compares their addresses and never calls
// them. Separate native and swapped stubs show up a mix-up between the two request tables.
int SomeExtension(ClientRecord*)
{
    return 0;
}

int SwappedSomeExtension(ClientRecord*)
{
    return 0;
}

void SwapSomeEvent(const void*, void*)
{
}

TEST(RequestTables, FillingLeavesNoEmptySlot)
{
    // What other layers put in before the filling is kept.
    constexpr int extension = 200;
    // Stored before the filling on purpose, since the filling may write only to slots that are
    // still empty.
    requestTable[extension] = SomeExtension;
    swappedRequestTable[extension] = SwappedSomeExtension;
    const EventSwapProc keyPress = eventSwapTable[2];
    eventSwapTable[2] = SwapSomeEvent;
    FillRequestTables();

    for (int opcode = 0; opcode < RequestTableSize; ++opcode) {
        SCOPED_TRACE(opcode);
        ASSERT_NE(requestTable[opcode], nullptr);
        ASSERT_NE(swappedRequestTable[opcode], nullptr);
    }
    // The list leaves out 0 and 120 to 126, which must therefore be refused below. Its order does
    // not matter, because it is searched in full for each opcode. Opcodes 74 and 75 share one
    // handler.
    const std::pair<int, RequestHandler> core[] = {
        {1, HandleCreateWindow},
        {2, HandleChangeWindowAttributes},
        {3, HandleGetWindowAttributes},
        {4, HandleDestroyWindow},
        {5, HandleDestroySubwindows},
        {6, HandleChangeSaveSet},
        {7, HandleReparentWindow},
        {8, HandleMapWindow},
        {9, HandleMapSubwindows},
        {10, HandleUnmapWindow},
        {11, HandleUnmapSubwindows},
        {12, HandleConfigureWindow},
        {13, HandleCirculateWindow},
        {14, HandleGetGeometry},
        {15, HandleQueryTree},
        {40, HandleTranslateCoords},
        {16, HandleInternAtom},
        {17, HandleGetAtomName},
        {18, HandleChangeProperty},
        {19, HandleDeleteProperty},
        {20, HandleGetProperty},
        {21, HandleListProperties},
        {22, HandleSetSelectionOwner},
        {23, HandleGetSelectionOwner},
        {24, HandleConvertSelection},
        {25, HandleSendEvent},
        {26, HandleGrabPointer},
        {27, HandleUngrabPointer},
        {28, HandleGrabButton},
        {29, HandleUngrabButton},
        {30, HandleChangeActivePointerGrab},
        {31, HandleGrabKeyboard},
        {32, HandleUngrabKeyboard},
        {33, HandleGrabKey},
        {34, HandleUngrabKey},
        {35, HandleAllowEvents},
        {36, HandleGrabServer},
        {37, HandleUngrabServer},
        {38, HandleQueryPointer},
        {39, HandleGetMotionEvents},
        {41, HandleWarpPointer},
        {42, HandleSetInputFocus},
        {43, HandleGetInputFocus},
        {44, HandleQueryKeymap},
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
        {100, HandleChangeKeyboardMapping},
        {101, HandleGetKeyboardMapping},
        {102, HandleChangeKeyboardControl},
        {103, HandleGetKeyboardControl},
        {104, HandleBell},
        {105, HandleChangePointerControl},
        {106, HandleGetPointerControl},
        {107, HandleSetScreenSaver},
        {108, HandleGetScreenSaver},
        {109, HandleChangeHosts},
        {110, HandleListHosts},
        {111, HandleChangeAccessControl},
        {112, HandleChangeCloseDownMode},
        {113, HandleKillClient},
        {114, HandleRotateProperties},
        {115, HandleForceScreenSaver},
        {116, HandleSetPointerMapping},
        {117, HandleGetPointerMapping},
        {118, HandleSetModifierMapping},
        {119, HandleGetModifierMapping},
        {127, HandleNoOperation},
    };
    for (int opcode = 0; opcode < RequestTableSize; ++opcode) {
        SCOPED_TRACE(opcode);
        bool isCore = false;
        for (const auto& [number, handler] : core) {
            if (number == opcode) {
                isCore = true;
                EXPECT_EQ(requestTable[opcode], handler);
            }
        }
        // For example 0, 120 and 128. From 128 up the swapped entry must refuse as well; below
        // that only two swapped entries are compared, after the loop.
        if (!isCore && opcode != extension) {
            EXPECT_EQ(requestTable[opcode], HandleBadRequest);
            if (opcode >= 128) {
                EXPECT_EQ(swappedRequestTable[opcode], HandleBadRequest);
            }
        }
        // Holds for the planted opcode 200 too, since no reply swapper was planted with its
        // handlers.
        if (opcode >= 128) {
            EXPECT_EQ(replySwapTable[opcode], ReplyNotImplemented);
        }
        ASSERT_NE(replySwapTable[opcode], nullptr);
    }
    EXPECT_EQ(requestTable[extension], SomeExtension);
    EXPECT_EQ(swappedRequestTable[extension], SwappedSomeExtension);
    // Core opcodes keep their swapped twins whether or not a native handler is installed.
    EXPECT_NE(swappedRequestTable[1], HandleBadRequest);
    EXPECT_EQ(swappedRequestTable[0], HandleBadRequest);
    // Opcode 16, handled by HandleInternAtom, answers with a reply and so needs a real reply
    // swapper.
    EXPECT_NE(replySwapTable[16], ReplyNotImplemented);

    EXPECT_EQ(eventSwapTable[2], SwapSomeEvent);
    // Put back only after the line above has seen the planted function survive.
    eventSwapTable[2] = keyPress;
    // Emptied so that the global tables do not keep pointing at this test's stubs; a later
    // FillRequestTables finds the slots free again.
    requestTable[extension] = nullptr;
    swappedRequestTable[extension] = nullptr;
    // Type 1 is a reply's, never an event's.
    for (int type = 0; type < 35; ++type)
        EXPECT_EQ(eventSwapTable[type] == EventNotImplemented, type == 1) << type;
    // Types 0 and 2 to 34 have a swapper of their own; from 35 to the end of the table the default
    // is expected.
    for (int type = 35; type < EventSwapTableSize; ++type)
        EXPECT_EQ(eventSwapTable[type], EventNotImplemented) << type;
}

TEST(RequestTables, SmallHandlers)
{
    // Value initialisation zeroes the client, so exception starts at 0 and does not affect the
    // first no-operation results.
    ClientRecord client{};
    std::uint8_t request[8] = {127, 9, 0, 0};
    client.request = request;

    EXPECT_EQ(HandleBadRequest(&client), BadRequest);
    // A no-operation may have any length but 0, even 1000 units, far more than the two units of
    // the buffer.
    for (std::uint32_t length : {0u, 1u, 2u, 1000u}) {
        client.requestLength = length;
        EXPECT_EQ(HandleNoOperation(&client), length == 0 ? BadLength : 0) << length;
    }
    client.requestLength = 1;
    // With a legal length the handler passes on the client's exception value instead of a plain 0.
    client.exception = -1;
    EXPECT_EQ(HandleNoOperation(&client), -1);

    // Byte 1 of the request. RequestMinorOpcode depends on the opcode as well, so the same 9 gives
    // 0 for a core request.
    EXPECT_EQ(SecondByteMinorOpcode(&client), 9);
    EXPECT_EQ(RequestMinorOpcode(&client), 0);  // a core request
    request[0] = 200;
    EXPECT_EQ(RequestMinorOpcode(&client), 0);  // no extension has the opcode
}

TEST(RequestTables, CountSetBits)
{
    // No bits, the lowest, the highest and all 32, then mixed masks: 0x00FF00F0 has 8 + 4 = 12,
    // and 0x5555 has two in each of four hex digits, 8.
    const std::pair<std::uint32_t, int> cases[] = {
        {0, 0}, {1, 1}, {0x80000000u, 1}, {0xFFFFFFFFu, 32}, {0x00FF00F0u, 12}, {0x5555u, 8},
    };
    for (const auto& [mask, bits] : cases)
        EXPECT_EQ(CountSetBits(mask), bits) << std::hex << mask;
}

}  // namespace
