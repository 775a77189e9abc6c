# Every JUCE module the program uses, compiled once into tindra_juce. The program, the tests,
# the benchmarks and the fuzzers link it, so touching one of our sources never rebuilds JUCE.
set(TINDRA_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors juce_audio_utils)

add_library(tindra_juce STATIC)
foreach(module IN LISTS TINDRA_JUCE_MODULES)
    target_link_libraries(tindra_juce PRIVATE juce::${module})
    target_compile_definitions(tindra_juce PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

target_compile_definitions(tindra_juce PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_JACK_CLIENT_NAME="Tindra"
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    $<$<PLATFORM_ID:Windows>:JUCE_USE_WINDOWS_MEDIA_FORMAT=1>
    $<$<PLATFORM_ID:Windows>:JUCE_ASIO=1>)

# Consumers see JUCE's headers as system headers, so our -Werror stays about our code.
target_include_directories(tindra_juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
target_link_libraries(tindra_juce PUBLIC juce::juce_recommended_config_flags)

# Debian's JUCE leaves out its bundled codecs and zlib; link the system libraries instead.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TINDRA_CODECS REQUIRED IMPORTED_TARGET
        flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)
    target_link_libraries(tindra_juce PUBLIC PkgConfig::TINDRA_CODECS)
endif()

set_target_properties(tindra_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
