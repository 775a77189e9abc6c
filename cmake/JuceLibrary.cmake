# JUCE, compiled once into two static libraries that follow the program's layers:
#   tindra_juce_audio  core, events, data structures, audio basics, devices and formats: all that the
#                      sound engine needs; no window system, no fonts.
#   tindra_juce_gui    graphics, components, processors and audio utilities, above tindra_juce_audio.
# Touching one of our sources never rebuilds JUCE.

# The JUCE releases that Tindra is built and tested with: Debian 12's and Debian 13's. A few of our
# sources depend on how a release behaves, and come in one file per JUCE major (TINDRA_JUCE_MAJOR).
if(JUCE_VERSION VERSION_EQUAL 7.0.5)
    set(TINDRA_JUCE_MAJOR 7)
elseif(JUCE_VERSION VERSION_GREATER_EQUAL 8.0 AND JUCE_VERSION VERSION_LESS 8.1)
    set(TINDRA_JUCE_MAJOR 8)
else()
    message(FATAL_ERROR "Tindra builds with JUCE 7.0.5 (Debian 12) or JUCE 8.0.x (Debian 13), not JUCE "
                        "${JUCE_VERSION} from ${JUCE_DIR}")
endif()

# Settings that every JUCE translation unit and every one of ours must agree on.
add_library(tindra_juce_settings INTERFACE)
target_compile_definitions(tindra_juce_settings INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    $<$<NOT:$<BOOL:${WIN32}>>:JUCE_ALSA=1>
    $<$<NOT:$<BOOL:${WIN32}>>:JUCE_JACK=1>
    $<$<NOT:$<BOOL:${WIN32}>>:JUCE_JACK_CLIENT_NAME="Tindra">
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)
if(WIN32)
    # Windows' own devices ("Windows Audio" in its modes, "DirectSound") and MIDI. No ASIO: its SDK is
    # Steinberg's, which Debian does not carry. No JACK, whose MIDI port is Linux's too.
    target_compile_definitions(tindra_juce_settings INTERFACE JUCE_WASAPI=1 JUCE_DIRECTSOUND=1 JUCE_ASIO=0 JUCE_JACK=0)
endif()
target_link_libraries(tindra_juce_settings INTERFACE juce::juce_recommended_config_flags)

# tindra_add_juce_library (target MODULES module... [DEPENDS library...])
# Compiles exactly the given modules: their usage requirements are copied from JUCE's own module
# targets, except the links to other modules, whose sources would be compiled a second time.
function(tindra_add_juce_library target)
    cmake_parse_arguments(ARG "" "" "MODULES;DEPENDS" ${ARGN})
    add_library(${target} STATIC)
    target_link_libraries(${target} PUBLIC tindra_juce_settings ${ARG_DEPENDS})

    foreach(module IN LISTS ARG_MODULES)
        get_target_property(sources juce::${module} INTERFACE_SOURCES)
        get_target_property(definitions juce::${module} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(includes juce::${module} INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(links juce::${module} INTERFACE_LINK_LIBRARIES)

        target_sources(${target} PRIVATE ${sources})
        target_compile_definitions(${target} PUBLIC ${definitions})
        # Consumers see JUCE's headers as system headers, so our -Werror stays about our code.
        target_include_directories(${target} SYSTEM PUBLIC ${includes})

        foreach(link IN LISTS links)
            if(NOT link MATCHES "^juce_[a-z_]+$" OR link MATCHES "_headers$")
                target_link_libraries(${target} PUBLIC ${link})
            endif()
        endforeach()
    endforeach()

    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

tindra_add_juce_library(tindra_juce_audio
    MODULES juce_core juce_events juce_data_structures juce_audio_basics juce_audio_devices juce_audio_formats)

tindra_add_juce_library(tindra_juce_gui
    MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors juce_audio_utils
    DEPENDS tindra_juce_audio)

# Debian's JUCE leaves out its bundled codecs and zlib; link the system libraries instead.
find_package(PkgConfig REQUIRED)
if(WIN32)
    # The Windows libraries are static (scripts/build-windows-libraries): each before those it needs.
    pkg_check_modules(TINDRA_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg zlib)
    target_compile_definitions(tindra_juce_audio PUBLIC FLAC__NO_DLL)
else()
    pkg_check_modules(TINDRA_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib)
endif()
target_link_libraries(tindra_juce_audio PUBLIC PkgConfig::TINDRA_CODECS)
pkg_check_modules(TINDRA_IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)
target_link_libraries(tindra_juce_gui PUBLIC PkgConfig::TINDRA_IMAGE_CODECS)
