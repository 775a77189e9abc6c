#include "tests/PrivateJackServer.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <jack/jack.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tindra::test
{
namespace
{
juce::String uniqueName()
{
    static std::atomic<int> counter { 0 };
    return "tindra-test-" + juce::String (getpid()) + "-" + juce::String (++counter);
}

/** Waits for the process to end; returns whether it ended by itself rather than by a signal it did
    not handle, or nothing when it is still running. */
std::optional<bool> waitForExit (pid_t pid, int milliseconds)
{
    for (int waited = 0; waited <= milliseconds; waited += 10)
    {
        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
            return WIFEXITED (status);

        juce::Thread::sleep (10);
    }

    return std::nullopt;
}
} // namespace

PrivateJackServer::PrivateJackServer (int periodFramesToUse, int sampleRateToUse)
    : periodFrames (periodFramesToUse)
    , sampleRate (sampleRateToUse)
    , name (uniqueName())
{
    if (const auto* previous = getenv ("JACK_DEFAULT_SERVER"))
    {
        hadDefaultServer = true;
        previousDefaultServer = previous;
    }

    setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
}

PrivateJackServer::~PrivateJackServer()
{
    // A clean stop takes the server out of JACK's registry; a server that ended otherwise is replaced
    // by one of its name, which is then stopped cleanly.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (killed)
            start();

        if (pid <= 0)
            break;

        ::kill (pid, SIGTERM);
        const auto ended = waitForExit (pid, 15000);

        if (!ended.has_value())
        {
            kill();
            continue;
        }

        pid = -1;
        killed = !*ended;

        if (!killed)
            break;
    }

    if (hadDefaultServer)
        setenv ("JACK_DEFAULT_SERVER", previousDefaultServer.toRawUTF8(), 1);
    else
        unsetenv ("JACK_DEFAULT_SERVER");
}

juce::File PrivateJackServer::jackd()
{
    // Some tests empty PATH; jackd is where Debian puts it.
    for (auto* folder : { "/usr/bin", "/usr/local/bin" })
        if (auto file = juce::File (folder).getChildFile ("jackd"); file.existsAsFile())
            return file;

    return juce::File ("/nonexistent/jackd");
}

bool PrivateJackServer::start()
{
    if (pid > 0)
        return true;

    const auto program = jackd().getFullPathName().toStdString();
    const auto serverName = name.toStdString();
    const auto rate = std::to_string (sampleRate);
    const auto period = std::to_string (periodFrames);

    pid = fork();

    if (pid == 0)
    {
        const auto devNull = ::open ("/dev/null", O_RDWR);
        dup2 (devNull, STDIN_FILENO);
        dup2 (devNull, STDOUT_FILENO);
        dup2 (devNull, STDERR_FILENO);
        // Its own process group, so that a signal to the tests does not reach it first.
        setpgid (0, 0);
        // Writing to a client that died without closing must not kill it before it has taken itself
        // out of JACK's registry of servers, which every server on the machine shares.
        signal (SIGPIPE, SIG_IGN);
        // -r before -d: no real-time scheduling; -t: a client (of a sanitizer build, on a busy machine) has
        // 5 s rather than half a second to answer before the server drops it; then the dummy backend's own
        // options.
        execl (program.c_str(),
               "jackd",
               "-n",
               serverName.c_str(),
               "-r",
               "-t",
               "5000",
               "-d",
               "dummy",
               "-r",
               rate.c_str(),
               "-p",
               period.c_str(),
               static_cast<char*> (nullptr));
        _exit (127);
    }

    if (pid < 0)
        return false;

    // Up once its backend's ports are there: jackd takes clients a moment before it has registered
    // them (35 to 120 ms on a busy machine, longer on a busier one), and a saved "system" device
    // looked for meanwhile is not found.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }

        jack_status_t status {};

        if (auto* client = jack_client_open ("probe", JackNoStartServer, &status))
        {
            const auto hasPorts = jack_port_by_name (client, "system:playback_1") != nullptr;
            jack_client_close (client);

            if (hasPorts)
            {
                killed = false;
                return true;
            }
        }

        juce::Thread::sleep (50);
    }

    kill();
    return false;
}

void PrivateJackServer::kill()
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    pid = -1;
    killed = true;

    // A killed server leaves its socket and semaphores, and a new one of the same name would take
    // them for a server still running.
    for (const auto& file : juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack*"))
    {
        const auto fileName = file.getFileName();

        if (fileName.startsWith ("jack_" + name + "_") || fileName.contains ("_" + name + "_"))
            file.deleteFile();
    }
}
} // namespace tindra::test
