# The check of the allowed edges (cmake/allowed_edges.cmake): at the end of the configure,
# every library's LINK entries and the #include "..." lines of its folder's files are held
# against the list, and an edge that is not in it fails the configure.
#
# Folders are paths relative to the source root. A library is registered with its folder by
# ovx_register_library; a file belongs to the library of the longest registered folder that
# holds it. Links to targets that are not libraries of the project (Debian's) are not checked.

# ovx_allow_edges(<folder pattern> <folder patterns it may reach>...)
function(ovx_allow_edges from)
    set_property(GLOBAL APPEND PROPERTY OVX_EDGE_SOURCES "${from}")
    string(MAKE_C_IDENTIFIER "${from}" key)
    set_property(GLOBAL APPEND PROPERTY OVX_EDGES_${key} ${ARGN})
endfunction()

# Whether a folder matches a pattern: "*" matches every folder, "x/*" every folder below x,
# anything else only itself.
function(ovx_folder_matches folder pattern out_var)
    set(result FALSE)
    if("${pattern}" STREQUAL "*" OR folder STREQUAL pattern)
        set(result TRUE)
    elseif(pattern MATCHES "^(.*)/\\*$")
        string(LENGTH "${CMAKE_MATCH_1}/" prefix_length)
        string(SUBSTRING "${folder}" 0 ${prefix_length} prefix)
        if("${prefix}" STREQUAL "${CMAKE_MATCH_1}/")
            set(result TRUE)
        endif()
    endif()
    set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# Whether the list lets the library of folder `from` reach folder `to`. A folder with no line
# of its own reaches nothing but itself.
function(ovx_edge_allowed from to out_var)
    set(allowed FALSE)
    if("${from}" STREQUAL to)
        set(allowed TRUE)
    else()
        get_property(sources GLOBAL PROPERTY OVX_EDGE_SOURCES)
        foreach(source IN LISTS sources)
            ovx_folder_matches("${from}" "${source}" applies)
            if(applies)
                string(MAKE_C_IDENTIFIER "${source}" key)
                get_property(targets GLOBAL PROPERTY OVX_EDGES_${key})
                foreach(target IN LISTS targets)
                    ovx_folder_matches("${to}" "${target}" reached)
                    if(reached)
                        set(allowed TRUE)
                        break()
                    endif()
                endforeach()
            endif()
            if(allowed)
                break()
            endif()
        endforeach()
    endif()
    set(${out_var} ${allowed} PARENT_SCOPE)
endfunction()

# The line of the list that holds a folder's edges (its pattern), or empty when none does.
function(ovx_edge_line folder out_var)
    set(line "")
    get_property(sources GLOBAL PROPERTY OVX_EDGE_SOURCES)
    foreach(source IN LISTS sources)
        ovx_folder_matches("${folder}" "${source}" applies)
        if(applies)
            set(line "${source}")
            break()
        endif()
    endforeach()
    set(${out_var} "${line}" PARENT_SCOPE)
endfunction()

# The message of a refused edge: which edge, found where, and where to add it.
function(ovx_refused_edge_text from to what out_var)
    ovx_edge_line("${from}" line)
    set(${out_var}
        "edge not allowed: ${from} -> ${to} (${what}). The allowed edges are in cmake/allowed_edges.cmake: add ${to} to the line of ${line} there if the edge is meant."
        PARENT_SCOPE)
endfunction()

# Holds one edge against the list; a refused one adds its message to the caller's list
# `refusals_var`. An edge to no folder of the project (empty `to`) is not checked.
function(ovx_hold_edge from to what refusals_var)
    if("${to}" STREQUAL "")
        return()
    endif()
    ovx_edge_allowed("${from}" "${to}" allowed)
    if(NOT allowed)
        ovx_refused_edge_text("${from}" "${to}" "${what}" text)
        set(${refusals_var} ${${refusals_var}} "${text}" PARENT_SCOPE)
    endif()
endfunction()

# ovx_register_library(<target> [<folder>]): the folder defaults to the current source folder.
function(ovx_register_library target)
    if(ARGC GREATER 1)
        set(folder "${ARGV1}")
    else()
        file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set_property(GLOBAL APPEND PROPERTY OVX_CHECKED_LIBRARIES ${target})
    set_property(GLOBAL PROPERTY OVX_FOLDER_OF_${target} "${folder}")
endfunction()

# The registered folder that holds a path relative to the source root (the longest one), or
# empty; a path below tests/, tools/, bench/ or fuzz/ that no library holds answers that
# top folder.
function(ovx_owner_folder path folders out_var)
    set(best "")
    set(best_length 0)
    foreach(folder IN LISTS folders)
        string(LENGTH "${folder}/" length)
        string(SUBSTRING "${path}" 0 ${length} prefix)
        if("${prefix}" STREQUAL "${folder}/" AND length GREATER best_length)
            set(best "${folder}")
            set(best_length ${length})
        endif()
    endforeach()
    if("${best}" STREQUAL "" AND path MATCHES "^(tests|tools|bench|fuzz)/")
        set(best "${CMAKE_MATCH_1}")
    endif()
    set(${out_var} "${best}" PARENT_SCOPE)
endfunction()

# Runs the check over every registered library; fails the configure with every refused edge.
function(ovx_check_layer_edges)
    get_property(libraries GLOBAL PROPERTY OVX_CHECKED_LIBRARIES)
    set(folders "")
    foreach(library IN LISTS libraries)
        get_property(folder GLOBAL PROPERTY OVX_FOLDER_OF_${library})
        list(APPEND folders "${folder}")
    endforeach()
    set(refusals "")

    # Link edges.
    foreach(library IN LISTS libraries)
        get_property(from GLOBAL PROPERTY OVX_FOLDER_OF_${library})
        ovx_edge_line("${from}" line)
        if("${line}" STREQUAL "")
            list(APPEND refusals
                 "library ${library} (${from}) has no line in cmake/allowed_edges.cmake: add one naming the folders it may reach.")
            continue()
        endif()
        get_target_property(type ${library} TYPE)
        if("${type}" STREQUAL "INTERFACE_LIBRARY")
            get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
        else()
            get_target_property(links ${library} LINK_LIBRARIES)
        endif()
        if(NOT links)
            continue()
        endif()
        foreach(link IN LISTS links)
            get_property(to GLOBAL PROPERTY OVX_FOLDER_OF_${link})
            if("${to}" STREQUAL "" AND link MATCHES "^ovx_" AND TARGET ${link})
                get_target_property(link_dir ${link} SOURCE_DIR)
                file(RELATIVE_PATH to "${CMAKE_SOURCE_DIR}" "${link_dir}")
            endif()
            ovx_hold_edge("${from}" "${to}" "${library} links ${link}" refusals)
        endforeach()
    endforeach()

    # Include edges, from every source and header of each library's folder.
    foreach(library IN LISTS libraries)
        get_property(from GLOBAL PROPERTY OVX_FOLDER_OF_${library})
        file(GLOB_RECURSE files CONFIGURE_DEPENDS
             "${CMAKE_SOURCE_DIR}/${from}/*.h" "${CMAKE_SOURCE_DIR}/${from}/*.cpp" "${CMAKE_SOURCE_DIR}/${from}/*.c")
        foreach(file IN LISTS files)
            file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${file}")
            ovx_owner_folder("${relative}" "${folders}" owner)
            if(NOT "${owner}" STREQUAL from)
                continue()
            endif()
            file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\"")
            foreach(line IN LISTS includes)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" header "${line}")
                ovx_owner_folder("${header}" "${folders}" to)
                ovx_hold_edge("${from}" "${to}" "${relative} includes \"${header}\"" refusals)
            endforeach()
        endforeach()
    endforeach()

    if(refusals)
        list(JOIN refusals "\n  " joined)
        message(FATAL_ERROR "The layers' allowed edges are not kept:\n  ${joined}")
    endif()
endfunction()
