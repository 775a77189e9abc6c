#include "ui/PlatformFileDialog.h"

#include <unistd.h>
#include <utility>

// Gives the dialogs the arguments that JUCE's Linux file chooser gives them to open a file, the same in
// JUCE 7.0.5 and 8.0: look again before building with another JUCE.
static_assert ((JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5) ||
                   (JUCE_MAJOR_VERSION == 8 && JUCE_MINOR_VERSION == 0),
               "written against JUCE 7.0.5 and 8.0");

namespace
{
bool isOnPath (const juce::String& program)
{
    for (const auto& folder :
         juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (program);
            folder.isNotEmpty() && file.existsAsFile() && access (file.getFullPathName().toRawUTF8(), X_OK) == 0)
            return true;

    return false;
}

juce::StringArray zenityArguments (const juce::String& title, const juce::File& folder, const juce::String& patterns)
{
    juce::StringArray tokens;
    tokens.addTokens (patterns, ";,|", "\"");
    tokens.trim();
    tokens.removeEmptyStrings();

    // The folder as a name that ends in a slash: zenity opens in it, and the process's own working
    // folder stays as it was.
    return { "zenity",
             "--file-selection",
             "--title=" + title,
             "--file-filter=" + tokens.joinIntoString (" "),
             "--filename=" + folder.getFullPathName().trimCharactersAtEnd ("/") + "/" };
}

juce::StringArray kdialogArguments (const juce::String& title, const juce::File& folder, const juce::String& patterns)
{
    return { "kdialog",
             "--title=" + title,
             "--getopenfilename",
             folder.getFullPathName(),
             "(" + patterns.replaceCharacter (';', ' ') + ")" };
}
} // namespace

PlatformFileDialog::~PlatformFileDialog() { close(); }

juce::String PlatformFileDialog::findProgram()
{
    const auto kdeSession =
        juce::SystemStats::getEnvironmentVariable ("KDE_FULL_SESSION", {}).equalsIgnoreCase ("true");

    if (isOnPath ("kdialog") && (kdeSession || !isOnPath ("zenity")))
        return "kdialog";

    return isOnPath ("zenity") ? "zenity" : juce::String();
}

void PlatformFileDialog::open (const juce::String& title,
                               const juce::File& folder,
                               const juce::String& patterns,
                               std::function<void (Outcome, const juce::File&)> onEnded)
{
    close();
    const auto program = findProgram();
    child = std::make_unique<juce::ChildProcess>();

    if (program.isEmpty() || !child->start (program == "zenity" ? zenityArguments (title, folder, patterns)
                                                                : kdialogArguments (title, folder, patterns),
                                            juce::ChildProcess::wantStdOut))
    {
        child = nullptr;
        onEnded (Outcome::failed, {});
        return;
    }

    callback = std::move (onEnded);
    startTimer (100);
}

void PlatformFileDialog::close()
{
    stopTimer();
    callback = nullptr;

    if (child != nullptr)
        child->kill();

    child = nullptr;
}

void PlatformFileDialog::timerCallback()
{
    if (child == nullptr || child->isRunning())
        return;

    stopTimer();
    const auto output = child->readAllProcessOutput().trim();
    const auto exitCode = child->getExitCode();
    child = nullptr;

    // Both programs end with 0 when a file was chosen and 1 when the user cancelled; anything else is
    // a dialog that never showed, or failed while it did.
    const auto outcome = exitCode == 0 && output.isNotEmpty() ? Outcome::chosen
                         : exitCode == 0 || exitCode == 1     ? Outcome::cancelled
                                                              : Outcome::failed;
    const auto onEnded = std::exchange (callback, nullptr);

    if (onEnded != nullptr)
        onEnded (outcome,
                 outcome == Outcome::chosen ? juce::File::getCurrentWorkingDirectory().getChildFile (output)
                                            : juce::File());
}
