#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The desktop's own dialog for opening a file, zenity or kdialog, run as a child process the way JUCE's
    file chooser runs it on Linux, but telling a dialog that could not start apart from one the user
    cancelled, which JUCE's chooser does not. Changes nothing in the process: no working folder, no
    environment variable. Message thread. */
class PlatformFileDialog : private juce::Timer
{
public:
    enum class Outcome
    {
        chosen,
        cancelled,
        /** Neither program is on the PATH, or the one found did not start or ended with an error (a shell
            reports a program that cannot run with 126 or 127). */
        failed
    };

    PlatformFileDialog() = default;
    /** Ends the dialog's process, without calling back. */
    ~PlatformFileDialog() override;

    /** Starts the dialog; calls back once when it ends, with the chosen file or none. Calls back with
        failed before returning when there is no dialog to start. */
    void open (const juce::String& title,
               const juce::File& folder,
               const juce::String& patterns,
               std::function<void (Outcome, const juce::File&)> onEnded);

    /** Ends the dialog's process, without calling back. */
    void close();

    /** The program that open starts: kdialog in a KDE session or where zenity is missing, else zenity;
        empty when neither is on the PATH. */
    static juce::String findProgram();

private:
    void timerCallback() override;

    std::unique_ptr<juce::ChildProcess> child;
    std::function<void (Outcome, const juce::File&)> callback;

    JUCE_DECLARE_NON_COPYABLE (PlatformFileDialog)
};
