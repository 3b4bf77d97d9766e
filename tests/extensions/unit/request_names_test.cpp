/*
 * Checks the functions that turn an extension's minor opcode into a request name. One loop probes
 * each function at both ends of its range, just past it and far outside.
 */
#include "extensions/request_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Table {
    const char* (*name)(int);
    int size;
    const char* first;
    const char* last;
};

// The size is one past the highest opcode: with 9, opcode 8 gives the last name and 9 is already
// "Invalid".
const Table Tables[] = {
    {ShapeRequestName, 9, "ShapeQueryVersion", "ShapeGetRectangles"},
    {MultiBufferingRequestName, 11, "MbufGetBufferVersion", "MbufClearImageBufferArea"},
    {XTestRequestName, 4, "XTestGetVersion", "XTestGrabControl"},
    {BigRequestsRequestName, 1, "BigReqEnable", "BigReqEnable"},
    {MitSundryRequestName, 2, "MITSetBugMode", "MITGetBugMode"},
    {SyncRequestName, 14, "SyncInitialize", "SyncGetPriority"},
    {XCMiscRequestName, 3, "XCMiscGetVersion", "XCMiscGetXIDList"},
};

TEST(RequestNames, EachTableRunsFromItsFirstToItsLastNameAndIsInvalidPastIt)
{
    for (const Table& table : Tables) {
        SCOPED_TRACE(table.first);
        EXPECT_EQ(std::string(table.name(0)), table.first);
        EXPECT_EQ(std::string(table.name(table.size - 1)), table.last);
        EXPECT_EQ(std::string(table.name(table.size)), "Invalid");
        EXPECT_EQ(std::string(table.name(255)), "Invalid");
        // The minor opcode is taken as 16 bits.
        EXPECT_EQ(std::string(table.name(0x10000)), table.first);
        // Cut to 16 bits, -1 is 65535, which lies past the end of each table.
        EXPECT_EQ(std::string(table.name(-1)), "Invalid");
    }
}

}  // namespace
