# amberbow_patched_juce_file(<target> <module-relative path> <patch file>)
# Mends one of the framework's files for one plug-in target: a build step copies the file into
# <build>/patched-juce/<path> and applies the patch (cmake/PatchJuceFile.py); the target then finds the copy
# before the framework's own file (its include path starts with <build>/patched-juce). Debian's files stay
# as they are. Call it from the folder that defines the target: the copy is listed among its sources so
# that it is made before anything is compiled.
set(AMBERBOW_PATCHED_JUCE_DIR ${CMAKE_BINARY_DIR}/patched-juce)

function(amberbow_patched_juce_file target relative patch)
    set(original ${JUCE_MODULES_DIR}/${relative})
    set(copy ${AMBERBOW_PATCHED_JUCE_DIR}/${relative})
    add_custom_command(OUTPUT ${copy}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/PatchJuceFile.py ${original} ${patch} ${copy}
        DEPENDS ${original} ${patch} ${PROJECT_SOURCE_DIR}/cmake/PatchJuceFile.py
        COMMENT "Patching the framework's ${relative} with ${patch}"
        VERBATIM)
    target_sources(${target} PRIVATE ${copy})
    target_include_directories(${target} BEFORE PRIVATE ${AMBERBOW_PATCHED_JUCE_DIR})
endfunction()
