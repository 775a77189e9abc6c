// Arbitrary bytes as the remembered device set-up, read as a start reads it. Whatever the text, the
// load returns a set-up or nothing, opens nothing else, and never recurses deeper than a set-up nests.

#include "ui/DeviceSetupFile.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("tindra-setup-fuzz-" + juce::String (getpid()), {});
        f.createDirectory();
        return f;
    }();
    static const DeviceSetupFile setupFile (folder.getChildFile ("device-setup.xml"));

    if (!setupFile.getFile().replaceWithData (data, size) && size > 0)
        __builtin_trap();

    if (const auto setup = setupFile.load())
    {
        // What the device manager reads of it.
        (void)setup->getStringAttribute ("deviceType");

        for (auto* input : setup->getChildWithTagNameIterator ("MIDIINPUT"))
            (void)input->getStringAttribute ("identifier");
    }

    return 0;
}
