# A copy of the sources with an include edge and a link edge out of the platform layer: its
# configure fails, naming both edges and where they were found.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(copy "${WORK_DIR}/source")
file(MAKE_DIRECTORY "${copy}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
    if(NOT entry MATCHES "^(build|run|\\..*)$")
        file(COPY "${SOURCE_DIR}/${entry}" DESTINATION "${copy}")
    endif()
endforeach()

file(WRITE "${copy}/win32/gdi32/edge_probe.cpp" "#include \"server/os/log.h\"\n")
file(READ "${copy}/win32/desktop/CMakeLists.txt" lists)
string(REPLACE "ovx_library(ovx_win32_desktop LINK " "ovx_library(ovx_win32_desktop LINK ovx_shell " lists "${lists}")
file(WRITE "${copy}/win32/desktop/CMakeLists.txt" "${lists}")

execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${copy}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${WORK_DIR}")
if(result EQUAL 0)
    message(FATAL_ERROR "the configure passed:\n${output}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
foreach(wanted
        "edge not allowed: win32/gdi32 -> server/os (win32/gdi32/edge_probe.cpp includes \"server/os/log.h\")"
        "edge not allowed: win32/desktop -> shell (ovx_win32_desktop links ovx_shell)"
        "add shell to the line of win32/* there")
    string(FIND "${output}" "${wanted}" position)
    if(position LESS 0)
        message(FATAL_ERROR "the configure's message lacks \"${wanted}\":\n${output}")
    endif()
endforeach()
