# Project-wide build rules: warnings, sanitizers, and the helpers every folder uses.

set(OVX_WARNINGS -Wall -Wextra -Werror)

if(OVX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# With libFuzzer (clang only) every library is built with its coverage, so that the fuzzer sees
# which paths of the server an input reaches; only the fuzz targets link its runtime.
option(OVX_LIBFUZZER "Link fuzz targets with libFuzzer (clang only)" OFF)
if(OVX_LIBFUZZER)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The program's resources register themselves with the platform from a static initializer
# (shell/resources/program_resources.cpp) that no code calls, so the linker is told to keep it
# in every program that links them; in a program that does not, the name stays unresolved,
# which the linker accepts.
add_link_options("LINKER:--undefined=ovxProgramResourcesRegistered")

include(${CMAKE_CURRENT_LIST_DIR}/layer_edges.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/allowed_edges.cmake)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

# Sources of a folder: every .cpp and .c below it, except those below a subfolder that is a
# library of its own (one that has its own CMakeLists.txt).
function(ovx_collect_sources out_var)
    file(GLOB_RECURSE candidates CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
    file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
    set(result "")
    foreach(source IN LISTS candidates)
        set(keep TRUE)
        foreach(list_file IN LISTS nested_lists)
            get_filename_component(nested_dir "${list_file}" DIRECTORY)
            string(FIND "${source}" "${nested_dir}/" position)
            if(position EQUAL 0)
                set(keep FALSE)
            endif()
        endforeach()
        if(keep)
            list(APPEND result "${source}")
        endif()
    endforeach()
    list(SORT result)
    set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# ovx_library(<target> [LINK <targets>...] [EXCLUDE <regex>...])
# A static library of the current folder's sources, with the project root as include path.
function(ovx_library target)
    cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE" ${ARGN})
    ovx_register_library(${target})
    ovx_collect_sources(sources)
    foreach(pattern IN LISTS ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
        target_compile_options(${target} PRIVATE ${OVX_WARNINGS})
        target_link_libraries(${target} PUBLIC ${ARG_LINK})
        # The server's layers call each other through tables in every direction; a symbol
        # first needed late in the cycle (the image extension's device table, reached from
        # its engine) needs the cycle listed more often than twice.
        set_property(TARGET ${target} PROPERTY LINK_INTERFACE_MULTIPLICITY 8)
        set_property(GLOBAL APPEND PROPERTY OVX_ALL_LIBRARIES ${target})
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
        target_link_libraries(${target} INTERFACE ${ARG_LINK})
    endif()
endfunction()

# The environment every test runs in: no trace file, no scripted message-box answers, host
# look-ups kept to the hosts file, a leak check in sanitizer builds (less the font library's own
# leaks), cached GDI regions checked against their regions at every use, and where to find the
# build's programs.
set(OVX_TEST_ENVIRONMENT
    "XSERVER_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "XSERVER_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "XSERVER_TRACE_FILE="
    "XSERVER_MESSAGEBOX_ANSWERS="
    "XSERVER_RESOLVE=files"
    "XSERVER_CHECK_REGIONS=1"
    "ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt"
    "UBSAN_OPTIONS=print_stacktrace=1")

# ovx_test(<target> [LINK <targets>...])
# One GoogleTest program of the current tests folder, each test registered with ctest.
function(ovx_test target)
    cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
    ovx_collect_sources(sources)
    if(NOT sources)
        return()
    endif()
    add_executable(${target} ${sources})
    target_compile_options(${target} PRIVATE ${OVX_WARNINGS})
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main Threads::Threads)
    # The environment reaches the tests through `env` as their launcher: gtest_discover_tests
    # flattens a list given as a property value, so only its first entry would arrive.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/env ${OVX_TEST_ENVIRONMENT})
    gtest_discover_tests(${target}
        TEST_PREFIX "${target}."
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300)
endfunction()

# ovx_program(<target> <sources>... [LINK <targets>...])
function(ovx_program target)
    cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
    add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
    target_compile_options(${target} PRIVATE ${OVX_WARNINGS})
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
    target_link_libraries(${target} PRIVATE ${ARG_LINK})
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(ovx_add_existing_subdirectories)
    file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
            add_subdirectory("${child}")
        endif()
    endforeach()
endfunction()

# Every library of the project at once, for fuzz targets and benchmarks: a rescanned link
# group, since the layers call each other in both directions.
function(ovx_link_everything target)
    get_property(libraries GLOBAL PROPERTY OVX_ALL_LIBRARIES)
    if(libraries)
        list(JOIN libraries "," joined)
        target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${joined}>")
    endif()
endfunction()
