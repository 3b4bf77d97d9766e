#pragma once

// The request names of the server's extensions, by minor opcode (taken as 16 bits); "Invalid"
// past a table.

const char* ShapeRequestName(int minorOpcode);
const char* MultiBufferingRequestName(int minorOpcode);
const char* XTestRequestName(int minorOpcode);
const char* BigRequestsRequestName(int minorOpcode);
const char* MitSundryRequestName(int minorOpcode);
const char* SyncRequestName(int minorOpcode);
const char* XCMiscRequestName(int minorOpcode);
