# amberbow_patched_juce_file(<target> <module-relative path> <patch file> [INCLUDED])
# Mends one of the framework's files for one plug-in target: a build step copies the file into
# <build>/patched-juce/<path> and applies the patch (cmake/PatchJuceFile.py); the target then finds the copy
# before the framework's own file (its include path starts with <build>/patched-juce). Debian's files stay
# as they are. Call it from the folder that defines the target: the target waits for the copy before it
# compiles anything, and compiles a mended unit (.cpp) itself, unless INCLUDED says that the unit is a part
# another unit includes (as a module's unit includes its .cpp parts).
set(AMBERBOW_PATCHED_JUCE_DIR ${CMAKE_BINARY_DIR}/patched-juce)

function(amberbow_patched_juce_file target relative patch)
    cmake_parse_arguments(ARG "INCLUDED" "" "" ${ARGN})
    set(original ${JUCE_MODULES_DIR}/${relative})
    set(copy ${AMBERBOW_PATCHED_JUCE_DIR}/${relative})
    # One step per copy, which every target that needs the mended file waits for: a rule listed by two
    # targets could run twice at once in a parallel build.
    string(MAKE_C_IDENTIFIER "amberbow_patch_${relative}" step)
    if(NOT TARGET ${step})
        add_custom_command(OUTPUT ${copy}
            COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/PatchJuceFile.py ${original} ${patch} ${copy}
            DEPENDS ${original} ${patch} ${PROJECT_SOURCE_DIR}/cmake/PatchJuceFile.py
            COMMENT "Patching the framework's ${relative} with ${patch}"
            VERBATIM)
        add_custom_target(${step} DEPENDS ${copy})
    endif()
    add_dependencies(${target} ${step})
    # a mended unit is compiled by the target itself; a mended header is found before the framework's
    if(relative MATCHES "\\.(cpp|mm)$" AND NOT ARG_INCLUDED)
        target_sources(${target} PRIVATE ${copy})
    endif()
    target_include_directories(${target} BEFORE PRIVATE ${AMBERBOW_PATCHED_JUCE_DIR})
endfunction()
