# tindra_juce_host: JUCE's GUI modules with VST3 hosting, for the tests' VST3 hosts. Hosting needs
# juce_audio_processors compiled with JUCE_PLUGINHOST_VST3, which the program has no use for: the GUI
# modules are compiled into a library of the host's own, where only that module's source gets the
# setting (the others compile as for tindra_juce_gui, and come from the compiler cache). A source's
# setting holds in the folder that sets it: include this from a test folder, never the program's.
get_target_property(juce_processors_sources juce::juce_audio_processors INTERFACE_SOURCES)
list(FILTER juce_processors_sources INCLUDE REGEX "/juce_audio_processors\\.cpp$")
set_source_files_properties(${juce_processors_sources} PROPERTIES COMPILE_DEFINITIONS JUCE_PLUGINHOST_VST3=1)
tindra_add_juce_library(tindra_juce_host
    MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors juce_audio_utils
    DEPENDS tindra_juce_audio)
target_compile_definitions(tindra_juce_host INTERFACE JUCE_PLUGINHOST_VST3=1)
target_link_libraries(tindra_juce_host PUBLIC PkgConfig::TINDRA_IMAGE_CODECS)
