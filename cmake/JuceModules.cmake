# amberbow_add_juce_modules(<target> HOSTING ON|OFF)
# Compiles the JUCE modules once into a static library and re-exports their include paths and
# definitions, so nothing that links it compiles JUCE again.
function(amberbow_add_juce_modules target)
    cmake_parse_arguments(ARG "" "HOSTING" "" ${ARGN})
    add_library(${target} STATIC)
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_utils
            juce::juce_audio_processors
            juce::juce_audio_formats
            juce::juce_audio_devices
            juce::juce_dsp
            juce::juce_gui_extra
        PUBLIC
            juce::juce_recommended_config_flags
            PkgConfig::CODECS
            PkgConfig::FFTW3F
            PkgConfig::IMAGELIBS)
    # The events module's unit is taken out of the framework's module target (top-level CMakeLists.txt):
    # what ships compiles a copy that finds the mended timer thread; the copy with hosting stands for a
    # host, which runs the framework as it comes.
    if(ARG_HOSTING)
        set(_host 1)
        target_sources(${target} PRIVATE ${JUCE_MODULES_DIR}/juce_events/juce_events.cpp)
    else()
        set(_host 0)
        amberbow_patched_juce_file(${target} juce_events/juce_events.cpp
            ${PROJECT_SOURCE_DIR}/cmake/patches/juce-events-finds-mended-timer.patch)
        amberbow_patched_juce_file(${target} juce_events/timers/juce_Timer.cpp
            ${PROJECT_SOURCE_DIR}/cmake/patches/juce-timer-thread-sleeps-until-due.patch INCLUDED)
    endif()
    target_compile_definitions(${target}
        PUBLIC
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_STRICT_REFCOUNTEDPOINTER=1
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_MODAL_LOOPS_PERMITTED=1
            JUCE_USE_FLAC=1
            JUCE_USE_OGGVORBIS=1
            JUCE_PLUGINHOST_VST3=${_host}
            JUCE_PLUGINHOST_LV2=${_host})
    target_include_directories(${target} INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} INTERFACE
        $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    if(ARG_HOSTING AND AMBERBOW_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # the LV2 SDK that JUCE's hosting bundles calls its sink callbacks through pointers of a looser
        # function type; that is the SDK's own convention, not something the plug-in can mend
        target_compile_options(${target} PRIVATE -fno-sanitize=function)
    endif()
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
endfunction()
