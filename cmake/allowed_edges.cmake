# Which library may link or include which, by the library's folder. Each line names a folder
# and the folders its library may reach, through a LINK of ovx_library or an #include "...";
# a library always reaches its own folder. "x/*" stands for every folder below x. Libraries
# of other projects (Debian's, found with find_package or pkg-config) are not listed: each
# layer links those it adapts.
#
# The platform layer is a leaf: win32/* reaches win32/* and nothing else.
#
# The server's layers are one unit of the design. Tables of functions filled at start-up are
# called across them in every direction (the screen procedures, the GC functions and
# operations, the device procedures, the extensions' request tables), so they reach one
# another; what each may reach of the platform is listed per folder.
#
# tests/, tools/, bench/ and fuzz/ reach anything; no library reaches them.
#
# A refused edge names the folder it came from: add the folder it reached to that line here
# when the edge is meant, or a line for a new library.

set(OVX_SERVER_LAYERS
    server/os server
    windowing windowing/fontlib
    render
    gdi
    shell shell/event shell/resources shell/compose shell/ntfbxdmcp
    extensions
    xie/*)

ovx_allow_edges(win32/* win32/*)

ovx_allow_edges(server/os ${OVX_SERVER_LAYERS} win32/*)
ovx_allow_edges(server ${OVX_SERVER_LAYERS} win32/*)
ovx_allow_edges(windowing ${OVX_SERVER_LAYERS} win32/*)
ovx_allow_edges(windowing/fontlib ${OVX_SERVER_LAYERS})
ovx_allow_edges(render ${OVX_SERVER_LAYERS})
ovx_allow_edges(gdi ${OVX_SERVER_LAYERS} win32/*)
ovx_allow_edges(shell ${OVX_SERVER_LAYERS} win32/*)
ovx_allow_edges(shell/event ${OVX_SERVER_LAYERS} win32/*)
ovx_allow_edges(shell/compose ${OVX_SERVER_LAYERS} win32/*)
ovx_allow_edges(shell/ntfbxdmcp ${OVX_SERVER_LAYERS} win32/*)
# The program's compiled-in resources register themselves with the platform.
ovx_allow_edges(shell/resources win32/kernel32 win32/libraries/resources)
ovx_allow_edges(extensions ${OVX_SERVER_LAYERS})
# The image extension's engine uses the core's resources, clients, colormaps, drawables and the
# extensions' request helpers, never the platform; the element runtimes build on the engine and
# the codecs; the codecs are driven by their elements and need of the server only the engine's
# records and counted allocation (and the OS layer's logging), besides the coder glue, which
# sets up its element's receptors and emitter for the coder it binds.
ovx_allow_edges(xie/engine server/os server windowing render gdi extensions)
ovx_allow_edges(xie/elements xie/engine xie/codecs server/os server windowing render gdi)
ovx_allow_edges(xie/codecs xie/engine xie/elements server/os server)

ovx_allow_edges(tests/* *)
ovx_allow_edges(tools/* *)
ovx_allow_edges(bench/* *)
ovx_allow_edges(fuzz/* *)
