/*
 * Loads the protocol description once; returns null if that failed.
 */
#include "tests/server/swap/encoding.h"

const xproto::Protocol* CoreProtocol()
{
    static xproto::Protocol protocol;
    static const bool loaded = protocol.Load("/usr/share/xcb/xproto.xml");
    return loaded ? &protocol : nullptr;
}
