#pragma once

// A libxcb connection to a wire test's server, without authorisation.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace wire {

// A reply or error of libxcb, freed with the owner.
template <typename Reply>
using XcbOwned = std::unique_ptr<Reply, decltype(&std::free)>;

class XcbClient {
public:
    XcbClient() = default;
    ~XcbClient() { Disconnect(); }
    XcbClient(const XcbClient&) = delete;
    XcbClient& operator=(const XcbClient&) = delete;

    // False when no connection to the display came about.
    [[nodiscard]] bool Connect(int display)
    {
        xcb_auth_info_t noAuthorisation = {};
        const std::string name = "127.0.0.1:" + std::to_string(display);
        connection = xcb_connect_to_display_with_auth_info(name.c_str(), &noAuthorisation, nullptr);
        if (xcb_connection_has_error(connection) != 0)
            return false;
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        return true;
    }
    void Disconnect()
    {
        if (connection != nullptr)
            xcb_disconnect(connection);
        connection = nullptr;
        screen = nullptr;
    }
    // The error of a checked request (null when it succeeded).
    XcbOwned<xcb_generic_error_t> Checked(xcb_void_cookie_t cookie) const
    {
        return {xcb_request_check(connection, cookie), &std::free};
    }

    xcb_connection_t* connection = nullptr;
    const xcb_screen_t* screen = nullptr;
};

}  // namespace wire
