/*
 * Runs the server for the end-to-end tests and gathers what they compare: X replies over xcb
 * connections, and the desktop's view through the deskctl tool. StartServer has to come first,
 * because connections and snapshots depend on the server it creates. Connections collect in a
 * shared list that TearDown closes before it stops the server. Snapshots travel as a PNG file that
 * is unpacked into one word for each pixel. Waiting is done by polling with a fixed number of
 * attempts, so a condition that never comes true ends in a result the test can check.
 */
#include "tests/e2e/e2e.h"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "win32/desktop/framebuffer.h"

namespace e2e {

// Packs each red, green, blue triple into 0xRRGGBB: bytes 0x12, 0x34, 0x56 become 0x123456. The
// result is false when the file can't be read or the pixel count differs from width times height;
// the picture may have been changed by then.
bool ReadPicture(const std::string& path, Picture* picture)
{
    std::vector<std::uint8_t> rgb;
    if (!win32::desktop::ReadPng(path, &picture->width, &picture->height, &rgb))
        return false;
    picture->pixels.resize(rgb.size() / 3);
    for (std::size_t at = 0; at < picture->pixels.size(); ++at)
        picture->pixels[at] = static_cast<std::uint32_t>(rgb[3 * at]) << 16 |
                              static_cast<std::uint32_t>(rgb[3 * at + 1]) << 8 | rgb[3 * at + 2];
    return picture->pixels.size() == static_cast<std::size_t>(picture->width) * picture->height;
}

// The arguments go into the command as written, so a caller quotes any path among them, as
// Snapshot does.
ToolOutput Deskctl(const std::string& controlSocket, const std::string& arguments)
{
    return RunClientTool(0, "'" + ovx::test::BuildPath("tools/deskctl/deskctl") + "' -s '" + controlSocket + "' " +
                                arguments);
}

// Takes the first listed window of the server's class. The four numbers are left, top, right and
// bottom: client=100,50,740,530 gives position 100,50 and size 640x480.
bool MainClientArea(const std::string& controlSocket, Area* area)
{
    std::istringstream lines(Deskctl(controlSocket, "windows").text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" client=");
        if (line.find("class=\"PernockXserver\"") == std::string::npos || at == std::string::npos)
            continue;
        int right = 0, bottom = 0;
        if (std::sscanf(line.c_str() + at, " client=%d,%d,%d,%d", &area->x, &area->y, &right, &bottom) != 4)
            return false;
        area->width = right - area->x;
        area->height = bottom - area->y;
        return true;
    }
    return false;
}

void EndToEnd::StartServer(std::vector<std::pair<std::string, std::string>> configuration)
{
    ovx::test::ServerProcessOptions options;
    options.configuration = std::move(configuration);
    server = std::make_unique<ovx::test::ServerProcess>(options);
    ASSERT_TRUE(server->Start()) << server->Failure();
}

void EndToEnd::TearDown()
{
    // The clients leave before the server is stopped, so its exit status is judged with none of
    // these connections open.
    for (xcb_connection_t* connection : connections)
        xcb_disconnect(connection);
    connections.clear();
    if (server != nullptr && server->Running()) {
        const ovx::test::ExitStatus status = server->Stop();
        EXPECT_TRUE(status.exited && status.code == 0) << server->StandardError();
    }
}

// The fixture owns the connection, so callers must not disconnect it. The empty authorisation is
// passed so that xcb doesn't look one up itself.
xcb_connection_t* EndToEnd::Connect()
{
    xcb_auth_info_t noAuthorisation = {};
    xcb_connection_t* connection =
        xcb_connect_to_display_with_auth_info(DisplayName().c_str(), &noAuthorisation, nullptr);
    // Stored before the check, since xcb returns an object even when connecting failed and that
    // too has to be disconnected.
    connections.push_back(connection);
    EXPECT_EQ(xcb_connection_has_error(connection), 0);
    return connection;
}

// Looks only at direct children of the root, up to 200 times with 50 ms between, so for at least
// ten seconds. Gives 0 when the time runs out or the tree can't be read.
xcb_window_t EndToEnd::WaitForTopLevel(const std::string& name)
{
    xcb_connection_t* connection = Connect();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    for (int attempt = 0; attempt < 200; ++attempt) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (tree == nullptr)
            return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        xcb_window_t found = 0;
        for (int index = 0; index < xcb_query_tree_children_length(tree) && found == 0; ++index) {
            // The length 64 counts 32-bit units, so up to 256 bytes of the name are fetched. A
            // window without WM_NAME gives an empty value, and one destroyed meanwhile gives a
            // null reply.
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, children[index], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
                nullptr);
            if (property != nullptr &&
                std::string(static_cast<const char*>(xcb_get_property_value(property)),
                            static_cast<std::size_t>(xcb_get_property_value_length(property))) == name) {
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[index]),
                                                    nullptr);
                // A client may name its window before mapping it, so the name alone is not enough:
                // the caller wants a window that is on the screen.
                if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    found = children[index];
                std::free(attributes);
            }
            std::free(property);
        }
        std::free(tree);
        if (found != 0)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

bool EndToEnd::InsideOnRoot(xcb_window_t window, Area* area)
{
    xcb_connection_t* connection = Connect();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    // The geometry's own position is relative to the parent and includes the border. Translating
    // the window's 0,0 gives the inside corner on the root: with a border of 1 at 10,20 that is
    // 11,21.
    xcb_translate_coordinates_reply_t* origin =
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0),
                                        nullptr);
    const bool known = geometry != nullptr && origin != nullptr;
    if (known)
        *area = Area{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    std::free(geometry);
    std::free(origin);
    return known;
}

// Every call writes the same file, so the picture is read back before another snapshot replaces
// it.
bool EndToEnd::Snapshot(Picture* picture)
{
    const std::string path = server->TemporaryDirectory() + "/snapshot.png";
    const ToolOutput shot = Deskctl(server->ControlSocket(), "snapshot '" + path + "'");
    EXPECT_EQ(shot.status, 0) << shot.text;
    return shot.status == 0 && ReadPicture(path, picture);
}

// Tries up to 50 times, 100 ms apart, and returns the last picture even if the condition never
// held, so callers must check again what they rely on.
Picture EndToEnd::SnapshotWhen(const std::function<bool(const Picture&)>& condition)
{
    Picture picture;
    for (int attempt = 0; attempt < 50; ++attempt) {
        EXPECT_TRUE(Snapshot(&picture));
        if (condition(picture))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return picture;
}

}  // namespace e2e
