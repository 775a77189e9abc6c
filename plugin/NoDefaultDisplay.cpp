// The plugin's own calls of getenv, wrapped at link time (-Wl,--wrap=getenv): without a DISPLAY, JUCE's
// window system (7.0.5 and 8.0 alike) connects to ":0.0" as soon as the plugin's message thread starts,
// before any of the plugin's code runs; a headless host would then join whatever server holds that
// display. Here JUCE finds a display name that X refuses at once, without a connection, and opens none;
// the host's own environment is left as it is.

#include <cstring>

extern "C"
{
    char* __real_getenv (const char* name);

    char* __wrap_getenv (const char* name)
    {
        char* const value = __real_getenv (name);

        if (name != nullptr && std::strcmp (name, "DISPLAY") == 0 && (value == nullptr || *value == '\0'))
        {
            // No display number: parsing it fails before any connection is tried.
            static char none[] = ":none";
            return none;
        }

        return value;
    }
}
