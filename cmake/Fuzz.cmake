# libFuzzer targets (clang only), switched on with -DAMBERBOW_FUZZ=ON.
#
# With fuzzing on, every target of the build is compiled with the fuzzer's coverage instrumentation, so the
# fuzzers see which branches of the core and of JUCE an input reaches; only the fuzz targets link the
# fuzzer's own main. The instrumentation costs little, so one clang build with -DAMBERBOW_SANITIZE=address;undefined
# serves both the sanitizer run of the unit tests and the fuzzers (`make sanitize`, `make fuzz`).
#
# amberbow_add_fuzz_target(<name> <sources...>)
#   One fuzzer executable linked with the core. Its seed corpus is tests/fuzz/corpus/<name>/ (in the
#   repository; the runner never writes there). Every target lands in ${CMAKE_BINARY_DIR}/fuzz-targets.txt
#   (one line per target: name, executable, seed corpus, separated by tabs), which tests/fuzz/run reads.
#   Does nothing when fuzzing is off.

if(AMBERBOW_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "AMBERBOW_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(AMBERBOW_FUZZ_CORPUS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/corpus)

function(amberbow_add_fuzz_target name)
    if(NOT AMBERBOW_FUZZ)
        return()
    endif()
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE amberbow_core)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    get_filename_component(_corpus ${AMBERBOW_FUZZ_CORPUS_DIR}/${name} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY AMBERBOW_FUZZ_TARGETS ${name})
    set_property(GLOBAL PROPERTY AMBERBOW_FUZZ_CORPUS_${name} ${_corpus})
endfunction()

# Writes the list of fuzz targets; called once at the end of the top-level CMakeLists.txt.
function(amberbow_write_fuzz_targets)
    get_property(_targets GLOBAL PROPERTY AMBERBOW_FUZZ_TARGETS)
    set(_content "")
    foreach(_t IN LISTS _targets)
        get_property(_corpus GLOBAL PROPERTY AMBERBOW_FUZZ_CORPUS_${_t})
        string(APPEND _content "${_t}\t$<TARGET_FILE:${_t}>\t${_corpus}\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${_content}")
    if(AMBERBOW_FUZZ)
        add_custom_target(fuzz_targets)
        if(_targets)
            add_dependencies(fuzz_targets ${_targets})
        endif()
    endif()
endfunction()
