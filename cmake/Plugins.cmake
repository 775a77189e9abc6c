# The instrument as LV2 and VST3 plugins: the engine and the panel under JUCE's plugin wrappers.
#   tindra_plugin_state  the saved state's form (TindraState), over the audio formats
#   tindra_plugin   our plugin code (processor, editor) over tindra_ui
#   TindraPlugin    JUCE's shared plugin code: only juce_audio_plugin_client's own sources are compiled
#                   here; JUCE's modules come compiled from tindra_juce_gui and tindra_juce_audio. The
#                   wrappers (TindraPlugin_LV2, TindraPlugin_VST3) see the same JUCE settings, which
#                   juce_add_plugin re-exports from the libraries that TindraPlugin links.
# JUCE's modules are compiled once, with the program's settings, for the program and the plugins alike:
# a plugin's panel simply never opens a modal loop. Only the wrappers' own sources get two settings of
# their own (below).

# The saved state's form on its own: the VST3 test host reads and writes it too.
add_library(tindra_plugin_state STATIC plugin/TindraState.cpp)
target_include_directories(tindra_plugin_state PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tindra_plugin_state PUBLIC tindra_juce_audio)
tindra_own_code(tindra_plugin_state)

add_library(tindra_plugin STATIC
    plugin/EditorLook.cpp
    plugin/TindraEditor.cpp
    plugin/TindraProcessor.cpp)
# TindraLookAndFeel comes from the application's library; nothing else of it is linked.
target_link_libraries(tindra_plugin PUBLIC tindra_ui tindra_plugin_state PRIVATE tindra_app)
tindra_own_code(tindra_plugin)

# Windows gets the VST3 alone: LV2 hosts are Linux's.
if(WIN32)
    set(TINDRA_PLUGIN_FORMATS VST3)
else()
    set(TINDRA_PLUGIN_FORMATS LV2 VST3)
endif()

juce_add_plugin(TindraPlugin
    PRODUCT_NAME "Tindra"
    VERSION ${PROJECT_VERSION}
    COMPANY_NAME "Tindra developers"
    COMPANY_WEBSITE "https://tindra.example.org"
    # A URI, as the LV2 description takes it.
    COMPANY_EMAIL "mailto:tindra@example.org"
    DESCRIPTION "Small sampler instrument"
    FORMATS ${TINDRA_PLUGIN_FORMATS}
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    PLUGIN_MANUFACTURER_CODE Tdev
    PLUGIN_CODE Tndr
    LV2URI https://tindra.example.org/plugins/tindra
    VST3_CATEGORIES Instrument Sampler)
target_link_libraries(TindraPlugin PRIVATE tindra_plugin)
# JUCE 8 links the shared code to the juce_audio_plugin_client module, which has no sources of its own
# there, and so to every module below it, whose sources it would compile a second time: it keeps the
# module's settings alone. (JUCE 7 links the client's utilities only.)
if(TINDRA_JUCE_MAJOR EQUAL 8)
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(links TindraPlugin ${property})
        list(REMOVE_ITEM links juce::juce_audio_plugin_client "$<LINK_ONLY:juce::juce_audio_plugin_client>")
        set_property(TARGET TindraPlugin PROPERTY ${property} ${links})
    endforeach()
    get_target_property(client_definitions juce::juce_audio_plugin_client INTERFACE_COMPILE_DEFINITIONS)
    if(client_definitions)
        target_compile_definitions(TindraPlugin PUBLIC ${client_definitions})
    endif()
    # CMake wants a source in every library: the shared code is all in tindra_plugin.
    set(shared_code_source ${CMAKE_CURRENT_BINARY_DIR}/TindraPluginSharedCode.cpp)
    file(CONFIGURE OUTPUT ${shared_code_source} CONTENT "// The plugin's shared code is all in tindra_plugin.\n")
    target_sources(TindraPlugin PRIVATE ${shared_code_source})
endif()
# A setting of the plugin wrappers alone: Tindra never was a VST2 plugin for its VST3 to replace, and
# Debian has no VST2 SDK to read VST2 states with.
target_compile_definitions(TindraPlugin PUBLIC JUCE_VST3_CAN_REPLACE_VST2=0)
# Debian's JUCE gives the LV2 client a default URI (the product name) before it reads the one configured
# above: hand the configured one to every wrapper source instead.
get_target_property(TINDRA_LV2_URI TindraPlugin JUCE_LV2URI)
target_compile_definitions(TindraPlugin PUBLIC "JucePlugin_LV2URI=\"${TINDRA_LV2_URI}\"")

# The bundles: plugins/LV2/Tindra.lv2 and plugins/VST3/Tindra.vst3 in the build folder.
set(TINDRA_PLUGIN_FOLDER ${CMAKE_BINARY_DIR}/plugins)
set_target_properties(TindraPlugin PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY ${TINDRA_PLUGIN_FOLDER}
    LIBRARY_OUTPUT_DIRECTORY ${TINDRA_PLUGIN_FOLDER})

# A plugin shares the host's process with other plugins: it exports its entry points and nothing else
# (not even the weak symbols of the C++ library's templates). A Windows DLL that marks some functions for
# export exports those alone, as JUCE marks the entry points, and has no display to open.
if(NOT WIN32)
    foreach(format IN ITEMS ${TINDRA_PLUGIN_FORMATS})
        string(TOLOWER ${format} name)
        set(exports ${CMAKE_CURRENT_SOURCE_DIR}/plugin/${name}-exports.map)
        target_link_options(TindraPlugin_${format} PRIVATE -Wl,--version-script=${exports})
        set_property(TARGET TindraPlugin_${format} APPEND PROPERTY LINK_DEPENDS ${exports})
        # Without a DISPLAY, the plugin opens no display (plugin/NoDefaultDisplay.cpp).
        target_sources(TindraPlugin_${format} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/plugin/NoDefaultDisplay.cpp)
        target_link_options(TindraPlugin_${format} PRIVATE -Wl,--wrap=getenv)
    endforeach()
endif()
