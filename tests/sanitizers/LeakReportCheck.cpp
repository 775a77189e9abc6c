// JUCE's leak detector only prints what it finds as the program exits (in builds that count JUCE's
// objects: Debug, as build-asan is). Here that print fails the run.

#include <juce_core/juce_core.h>

#if JUCE_CHECK_MEMORY_LEAKS

# include <cstdio>
# include <cstdlib>
# include <iostream>
# include <streambuf>
# include <string>

namespace
{
/** Passes the standard error stream through, and notes any line of JUCE's leak report in it
    (Logger::outputDebugString writes to std::cerr on Linux). */
class LeakReportWatcher : public std::streambuf
{
public:
    LeakReportWatcher()
        : original (std::cerr.rdbuf (this))
    {
    }

    ~LeakReportWatcher() override
    {
        // Made before main, this goes after the leak counters, which JUCE makes on first use.
        std::cerr.rdbuf (original);

        if (reported)
        {
            std::fputs ("JUCE's leak detector reported objects that were never deleted\n", stderr);
            std::fflush (stderr);
            std::_Exit (EXIT_FAILURE);
        }
    }

private:
    int overflow (int c) override
    {
        if (c == traits_type::eof())
            return traits_type::not_eof (c);

        line += static_cast<char> (c);

        if (c == '\n')
        {
            reported = reported || line.find ("*** Leaked objects detected") != std::string::npos ||
                       line.find ("*** Dangling pointer deletion") != std::string::npos;
            line.clear();
        }

        return original->sputc (static_cast<char> (c));
    }

    std::streamsize xsputn (const char* text, std::streamsize count) override
    {
        for (std::streamsize i = 0; i < count; ++i)
            if (overflow (static_cast<unsigned char> (text[i])) == traits_type::eof())
                return i;

        return count;
    }

    int sync() override { return original->pubsync(); }

    std::streambuf* original;
    std::string line;
    bool reported = false;
};

LeakReportWatcher watcher;
} // namespace

#endif
