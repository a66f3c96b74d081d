/*
 * Runs the command-line host program as a child process against the built bundle and checks its
 * exit code and the lines it prints. runProgram starts a command, gathers its stdout and stderr,
 * and waits up to a minute. runHost puts an optional prefix command before the host and its
 * options after the bundle path. The tests cover a default run, a state round trip, refused
 * arguments and, when xvfb-run is installed, opening the editor under a bare X server.
 */
#include "HostedBundle.h"

#include <gtest/gtest.h>

namespace vellumtone::host::test
{

namespace
{
    struct Run
    {
        // Stays -1 when the process could not start or did not finish in time, so every exit-code
        // check then fails.
        int exitCode = -1;
        juce::String output;
    };

    Run runProgram (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        Run run;

        // Output is gathered from both streams; on a failed start the message names the command
        // that was tried.
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            run.output = "could not start " + command.joinIntoString (" ");
            return run;
        }

        // Output is read first, then the wait below allows up to 60000 ms for the exit.
        run.output = process.readAllProcessOutput();

        // On a timeout the process is killed and the exit code is left at -1.
        if (process.waitForProcessToFinish (60000))
            run.exitCode = (int) process.getExitCode();
        else
            process.kill();

        return run;
    }

    // The prefix, such as env or xvfb-run, runs the host program; the options come after the
    // bundle path.
    Run runHost (const juce::StringArray& options, const juce::StringArray& prefix = {})
    {
        juce::StringArray command (prefix);
        command.add (VELLUMTONE_HOST_PROGRAM);
        command.add (builtBundle().getFullPathName());
        command.addArray (options);
        return runProgram (command);
    }

    juce::StringArray linesOf (const Run& run)
    {
        // Output is split into whole lines, so contains needs an exact line, not a substring.
        return juce::StringArray::fromLines (run.output);
    }

    juce::File findOnPath (const juce::String& program)
    {
        // Splits PATH at ':' and returns the first folder's file with that name, or an empty File
        // if none has it.
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            if (auto candidate = juce::File (folder).getChildFile (program); candidate.existsAsFile())
                return candidate;

        return {};
    }
}

// What the README shows a newcomer: the bundle loads, the audio passes, the bus receives.
TEST (CommandLineHost, DefaultRunChecksDescriptionAudioAndBus)
{
    // No options, so the host runs with its defaults: bus A, 48000 Hz and blocks of 512.
    const auto run = runHost ({});
    const auto lines = linesOf (run);

    EXPECT_EQ (run.exitCode, 0) << run.output;

    for (const auto* expected : { "name: Vellumtone FX",
                                  "vendor: Quennacor",
                                  "version: 0.9.94",
                                  "parameter 0: Bypass",
                                  "play: 94 blocks of 512 at 48000 Hz, 2 channels",
                                  "output: identical to input, bit for bit",
                                  "bus: VellumtoneVoiceBus_A",
                                  "magic: 0x53564232",
                                  "sampleRate: 48000",
                                  "ring: last 32768 samples equal the mono mix",
                                  "result: everything checked held" })
        EXPECT_TRUE (lines.contains (expected)) << "missing \"" << expected << "\" in:\n" << run.output;
}

TEST (CommandLineHost, StateRoundTripOnAnotherBusAndRate)
{
    // A lowercase bus letter is accepted; c is reported as bus C and saved as state bus 2,
    // counting A as 0.
    const auto run = runHost ({ "--bus", "c", "--rate", "44100", "--block", "64", "--state" });
    const auto lines = linesOf (run);

    EXPECT_EQ (run.exitCode, 0) << run.output;

    for (const auto* expected : { "bus: VellumtoneVoiceBus_C",
                                  "sampleRate: 44100",
                                  "state element: VellumtoneFX",
                                  "state bus: 2",
                                  "state enabled: 1",
                                  "state restored: a fresh instance saves the same bus, enabled and gainDb" })
        EXPECT_TRUE (lines.contains (expected)) << "missing \"" << expected << "\" in:\n" << run.output;
}

TEST (CommandLineHost, RefusesWhatItCannotDo)
{
    // Each case gives a full command line, so a case can run the host through env.
    struct Case { const char* name; juce::StringArray command; const char* says; };

    const Case cases[] =
    {
        { "no bundle",          { VELLUMTONE_HOST_PROGRAM },                                  "usage:" },
        { "missing bundle",     { VELLUMTONE_HOST_PROGRAM, "/nonexistent/Nothing.vst3" },     "no such bundle" },
        { "bus outside A..H",   { VELLUMTONE_HOST_PROGRAM, "x.vst3", "--bus", "Z" },          "usage:" },
        { "block size of zero", { VELLUMTONE_HOST_PROGRAM, "x.vst3", "--block", "0" },        "usage:" },
        { "editor, no display", { "env", "-u", "DISPLAY", VELLUMTONE_HOST_PROGRAM,
                                  builtBundle().getFullPathName(), "--editor", "1" },          "needs a display" },
    };

    // Every refusal must exit with code 2 and print its own reason; for a bad bus or a zero block
    // size, that reason is the usage text.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runProgram (c.command);

        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
    }
}

// A bare X server with no window manager, as in CI: the editor opens, is photographed, closes,
// opens again and closes, while audio keeps passing untouched.
TEST (CommandLineHost, ShowsTheEditorUnderXvfb)
{
    // The test skips rather than fails when xvfb-run cannot be found on PATH.
    const auto xvfbRun = findOnPath ("xvfb-run");

    if (! xvfbRun.existsAsFile())
        GTEST_SKIP() << "xvfb-run is not installed";

    // TemporaryFile only reserves an unused name, so the folder is created explicitly.
    const juce::TemporaryFile home;
    ASSERT_TRUE (home.getFile().createDirectory());
    const auto screenshot = home.getFile().getChildFile ("editor.png");

    // The editor may write the family's preferences; they go to a throw-away home.
    const auto run = runHost ({ "--editor", "1", "--screenshot", screenshot.getFullPathName() },
                              { "env", "HOME=" + home.getFile().getFullPathName(), xvfbRun.getFullPathName(), "-a" });
    // The -a option lets xvfb-run choose a free display number.
    const auto lines = linesOf (run);

    EXPECT_EQ (run.exitCode, 0) << run.output;

    // Holds the text after "editor: " on the last such line, for example "W x H".
    juce::String size;

    for (const auto& line : lines)
        if (line.startsWith ("editor: "))
            size = line.fromFirstOccurrenceOf ("editor: ", false, false);

    ASSERT_TRUE (size.isNotEmpty()) << run.output;
    // Opening the editor a second time must report the same size as the first time.
    EXPECT_TRUE (lines.contains ("editor reopened: " + size)) << run.output;
    EXPECT_TRUE (lines.contains ("screenshot: " + screenshot.getFullPathName())) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (screenshot);
    ASSERT_TRUE (image.isValid());
    // The image's width and height, written as "W x H", must match the size the host printed.
    EXPECT_EQ (juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()), size);

    // Removes the home folder and everything the editor and the screenshot put in it.
    home.getFile().deleteRecursively();
}

} // namespace vellumtone::host::test
