#pragma once

// XTEST's conversion of the event a FakeInput carries, for a client of the other byte order.

struct ClientRecord;

// Turns the request's one event around in place through the server's event converters. The
// request must be exactly 9 units (BadLength otherwise, nothing converted); a type without a
// converter is BadValue with the type byte.
int SwapFakeInputEvents(ClientRecord* client);
