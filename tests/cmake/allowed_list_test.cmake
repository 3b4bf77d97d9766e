# The allowed edges of cmake/allowed_edges.cmake, case by case: "<from> <to> yes|no".
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/layer_edges.cmake")
include("${SOURCE_DIR}/cmake/allowed_edges.cmake")

set(cases
    # The platform layer is a leaf.
    "win32/gdi32 win32/kernel32 yes"
    "win32/user32 win32/libraries/resources yes"
    "win32/gdi32 server/os no"
    "win32/desktop server/os no"
    "win32/user32 shell/resources no"
    "win32/kernel32 shell no"
    "win32/libraries/trace gdi no"
    "win32/base tests/support no"
    # The server's layers reach one another, as their tables of functions require.
    "server gdi yes"
    "gdi render yes"
    "render windowing yes"
    "windowing shell yes"
    "shell server/os yes"
    "server/os server yes"
    "extensions server yes"
    "extensions windowing yes"
    "server extensions yes"
    "xie/engine render yes"
    # Of the platform, what each layer is listed for.
    "gdi win32/gdi32 yes"
    "shell win32/desktop yes"
    "render win32/gdi32 no"
    "windowing/fontlib win32/base no"
    "shell/resources win32/kernel32 yes"
    "shell/resources server no"
    # No library reaches the tests, tools, benchmarks or fuzz targets; they reach anything.
    "server tests no"
    "gdi tools no"
    "tests/support server yes"
    "tests/testdev win32/gdi32 yes"
    "tools win32/kernel32 no"
    "tools/deskctl win32/kernel32 yes"
    # A folder with no line reaches only itself.
    "newlayer newlayer yes"
    "newlayer server no")

set(failures "")
foreach(case IN LISTS cases)
    string(REPLACE " " ";" fields "${case}")
    list(GET fields 0 from)
    list(GET fields 1 to)
    list(GET fields 2 expected)
    ovx_edge_allowed("${from}" "${to}" allowed)
    if(allowed)
        set(answer yes)
    else()
        set(answer no)
    endif()
    if(NOT answer STREQUAL expected)
        list(APPEND failures "${from} -> ${to}: expected ${expected}, the list says ${answer}")
    endif()
endforeach()

# The message of a refused edge names the edge, where it was found, and the line to add it to.
ovx_refused_edge_text(win32/gdi32 server/os "win32/gdi32/x.cpp includes \"server/os/log.h\"" text)
set(expected_text "edge not allowed: win32/gdi32 -> server/os (win32/gdi32/x.cpp includes \"server/os/log.h\"). The allowed edges are in cmake/allowed_edges.cmake: add server/os to the line of win32/* there if the edge is meant.")
if(NOT text STREQUAL expected_text)
    list(APPEND failures "message: ${text}")
endif()

if(failures)
    list(JOIN failures "\n  " joined)
    message(FATAL_ERROR "allowed edges:\n  ${joined}")
endif()
