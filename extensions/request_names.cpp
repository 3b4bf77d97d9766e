/*
 * Turns a minor opcode into a printable request name for seven extensions. Each public function
 * passes its own table to the shared template NameIn, which does the range check. A name's
 * position in its table is its minor opcode, so a name put in the middle would shift those after
 * it. The results are string literals: they stay valid for the life of the program and callers
 * must not free them.
 */
#include "extensions/request_names.h"

#include <cstdint>

namespace {

constexpr const char* ShapeNames[] = {
    "ShapeQueryVersion", "ShapeRectangles",  "ShapeMask",          "ShapeCombine",       "ShapeOffset",
    "ShapeQueryExtents", "ShapeSelectInput", "ShapeInputSelected", "ShapeGetRectangles",
};

constexpr const char* MultiBufferingNames[] = {
    "MbufGetBufferVersion",     "MbufCreateImageBuffers",   "MbufDestroyImageBuffers",  "MbufDisplayImageBuffers",
    "MbufSetMBufferAttributes", "MbufGetMBufferAttributes", "MbufSetBufferAttributes",  "MbufGetBufferAttributes",
    "MbufGetBufferInfo",        "MbufCreateStereoWindow",   "MbufClearImageBufferArea",
};

constexpr const char* XTestNames[] = {"XTestGetVersion", "XTestCompareCursor", "XTestFakeInput", "XTestGrabControl"};

constexpr const char* BigRequestsNames[] = {"BigReqEnable"};

constexpr const char* MitSundryNames[] = {"MITSetBugMode", "MITGetBugMode"};

constexpr const char* SyncNames[] = {
    "SyncInitialize",   "SyncListSystemCounters", "SyncCreateCounter", "SyncSetCounter",  "SyncChangeCounter",
    "SyncQueryCounter", "SyncDestroyCounter",     "SyncAwait",         "SyncCreateAlarm", "SyncChangeAlarm",
    "SyncQueryAlarm",   "SyncDestroyAlarm",       "SyncSetPriority",   "SyncGetPriority",
};

constexpr const char* XCMiscNames[] = {"XCMiscGetVersion", "XCMiscGetXIDRange", "XCMiscGetXIDList"};

// Count is deduced from the table, so a name added at the end is in range at once. The cast leaves
// no negative index: -1 becomes 65535 and gives "Invalid". For XTestNames, 3 gives
// "XTestGrabControl" and 4 gives "Invalid".
template <std::size_t Count>
const char* NameIn(const char* const (&names)[Count], int minorOpcode)
{
    const auto minor = static_cast<std::uint16_t>(minorOpcode);
    return minor < Count ? names[minor] : "Invalid";
}

}  // namespace

const char* ShapeRequestName(int minorOpcode)
{
    return NameIn(ShapeNames, minorOpcode);
}

const char* MultiBufferingRequestName(int minorOpcode)
{
    return NameIn(MultiBufferingNames, minorOpcode);
}

const char* XTestRequestName(int minorOpcode)
{
    return NameIn(XTestNames, minorOpcode);
}

const char* BigRequestsRequestName(int minorOpcode)
{
    return NameIn(BigRequestsNames, minorOpcode);
}

const char* MitSundryRequestName(int minorOpcode)
{
    return NameIn(MitSundryNames, minorOpcode);
}

const char* SyncRequestName(int minorOpcode)
{
    return NameIn(SyncNames, minorOpcode);
}

const char* XCMiscRequestName(int minorOpcode)
{
    return NameIn(XCMiscNames, minorOpcode);
}
