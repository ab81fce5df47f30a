# The system's code is built as layers, one object library per layer, each declaring the layers below it
# that it may use. A layer sees only its own folder and those of the layers it links: every layer's headers
# are reached through a folder of its own in the build tree (build/layers/<layer>/<folder> -> source/<folder>),
# so an include that runs upward or sideways fails to compile. Includes are written from the source root
# (`#include <dsp/Biquad.h>`) or within the folder (`#include "Biquad.h"`); a path that climbs out of a folder
# ("../") would pass by the layer's include path, so configuring stops on one.

set(AMBERBOW_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)

# amberbow_add_layer(<target> FOLDER <folder> SOURCES ... [USES <layer targets>] [LIBS <other libraries>])
function(amberbow_add_layer target)
    cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;USES;LIBS" ${ARGN})
    set(_folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER})
    file(GLOB _files ${_folder}/*.h ${_folder}/*.cpp)
    foreach(_file IN LISTS _files)
        file(STRINGS ${_file} _climbing REGEX "^[ \t]*#[ \t]*include[ \t]*\"\\.\\./")
        if(_climbing)
            message(FATAL_ERROR "${_file}: include climbs out of its folder (${_climbing}); "
                                "write it from the source root, e.g. #include <dsp/Biquad.h>")
        endif()
    endforeach()

    set(_root ${AMBERBOW_LAYER_ROOT}/${target})
    file(MAKE_DIRECTORY ${_root})
    file(CREATE_LINK ${_folder} ${_root}/${ARG_FOLDER} SYMBOLIC)

    add_library(${target} OBJECT ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${_root})
    target_link_libraries(${target} PUBLIC ${ARG_USES} ${ARG_LIBS})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    set_property(TARGET ${target} PROPERTY AMBERBOW_LAYER_FOLDER ${ARG_FOLDER})
endfunction()
