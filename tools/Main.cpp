/*
 * Checks a VST3 build of the plug-in from outside, as a host would. It parses the command line
 * into Options, loads the bundle, creates one instance and prints what it describes. It then plays
 * a test signal through the instance and checks two things: that the output equals the input bit
 * for bit, and that the chosen voice bus's header and ring moved as the blocks played. Optionally
 * it round-trips the saved state into a fresh instance and opens the editor twice while audio
 * keeps playing. Every check goes through one Report, whose allHeld decides the exit code.
 */
#include "BackgroundPlayer.h"
#include "EditorWindow.h"
#include "PluginLoader.h"
#include "SavedState.h"
#include "SignalPlayer.h"
#include "VoiceBusReceiver.h"

#include <iostream>

using namespace vellumtone;
using namespace vellumtone::host;

namespace
{

// Printed to standard error whenever parse rejects the arguments, and the program then exits with
// code 2.
constexpr const char* usage =
    "usage: vellumtone-host BUNDLE [options]\n"
    "  --rate HZ            sample rate to play at (default 48000)\n"
    "  --block N            block size to play in (default 512)\n"
    "  --bus A..H           bus to send on and to read back (default A)\n"
    "  --state              save the state and restore it into a fresh instance\n"
    "  --editor SECONDS     show the editor for that long while audio plays (needs DISPLAY)\n"
    "  --screenshot FILE    save a PNG of the editor (needs DISPLAY)\n";

struct Options
{
    juce::File bundle;
    double sampleRate = 48000.0;
    int blockSize = 512;
    int bus = 0;
    bool state = false;
    double editorSeconds = 0.0;
    juce::File screenshot;

    // A screenshot alone is enough to open the editor; showEditor then keeps it open for its 500
    // ms minimum.
    bool wantsEditor() const    { return editorSeconds > 0.0 || screenshot != juce::File(); }
};

int busFromLetter (const juce::String& letter)
{
    // Only a one-character string gives a bus: "c" gives 'C' - 'A' = 2. Longer or empty strings
    // give -1, and letters past the last bus give indices that parse's range check rejects.
    return letter.length() == 1 ? (int) (letter.toUpperCase()[0] - 'A') : -1;
}

juce::File bundleFromArgument (const juce::String& path)
{
    // A quoted "~/..." reaches us unexpanded, as in the README's example.
    if (path == "~" || path.startsWith ("~/"))
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));

    // Relative paths resolve against the working directory; JUCE's getChildFile keeps an absolute
    // path as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Returns false on an unknown flag, a flag with no value after it, a second bare argument or an
// out-of-range value. Non-numeric values parse as 0 and so fail the range checks at the end.
bool parse (int argc, char** argv, Options& options)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto hasValue = i + 1 < args.size();

        // Each value-taking branch advances i past the value it consumes, so that value is never
        // read as a flag or as the bundle.
        if (arg == "--rate" && hasValue)              options.sampleRate = args[++i].getDoubleValue();
        else if (arg == "--block" && hasValue)        options.blockSize = args[++i].getIntValue();
        else if (arg == "--bus" && hasValue)          options.bus = busFromLetter (args[++i]);
        else if (arg == "--state")                    options.state = true;
        else if (arg == "--editor" && hasValue)       options.editorSeconds = args[++i].getDoubleValue();
        else if (arg == "--screenshot" && hasValue)   options.screenshot = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (! arg.startsWith ("--") && options.bundle == juce::File())
            options.bundle = bundleFromArgument (arg);
        else
            return false;
    }

    // An --editor of 0 is allowed and means no editor unless a screenshot is asked for.
    return options.bundle != juce::File()
        && options.sampleRate > 0.0
        && options.blockSize > 0
        && juce::isPositiveAndBelow (options.bus, voiceBusCount)
        && options.editorSeconds >= 0.0;
}

/** Prints one fact per line and remembers whether every checked fact held. */
struct Report
{
    void fact (const juce::String& name, const juce::String& value)
    {
        std::cout << name << ": " << value << std::endl;
    }

    // A failed check adds "FAILED" and, when given, the expected value to the printed line;
    // allHeld never returns to true once any check fails.
    void check (bool held, const juce::String& name, const juce::String& value, const juce::String& expected = {})
    {
        fact (name, held ? value : value + "  FAILED" + (expected.isNotEmpty() ? ", expected " + expected : juce::String()));
        allHeld = allHeld && held;
    }

    bool allHeld = true;
};

juce::String hex (juce::uint32 value)
{
    // Zero-padded to eight digits and uppercased, so 0x1f prints as 0x0000001F.
    return "0x" + juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 8).toUpperCase();
}

// Prints the scanned description, then the instance's channel counts and each parameter's index
// and name, cut to 100 characters.
void describe (Report& report, const juce::PluginDescription& description, juce::AudioPluginInstance& instance)
{
    report.fact ("name", description.name);
    report.fact ("vendor", description.manufacturerName);
    report.fact ("version", description.version);
    report.fact ("category", description.category);
    report.fact ("instrument", description.isInstrument ? "yes" : "no");
    report.fact ("inputs", juce::String (instance.getTotalNumInputChannels()) + " channels");
    report.fact ("outputs", juce::String (instance.getTotalNumOutputChannels()) + " channels");

    const auto& parameters = instance.getParameters();
    report.fact ("parameters", juce::String (parameters.size()));

    for (auto* parameter : parameters)
        report.fact ("parameter " + juce::String (parameter->getParameterIndex()), parameter->getName (100));
}

void selectBus (juce::AudioPluginInstance& instance, int bus)
{
    // Builds the processor's own state element with the bus set, enabled 1 and gainDb 0, and
    // applies it as a saved state, so the bus is chosen the way a restored project would choose
    // it.
    juce::XmlElement element ("VellumtoneFX");
    element.setAttribute ("bus", bus);
    element.setAttribute ("enabled", 1);
    element.setAttribute ("gainDb", 0.0);
    SavedState::fromProcessorElement (element).applyTo (instance);
}

void playAndReadBus (Report& report, juce::AudioPluginInstance& instance, const Options& options)
{
    const auto numChannels = instance.getTotalNumInputChannels();
    // About one second of audio in whole blocks: 48000 Hz / 512 gives 93.75, rounded to 94 blocks
    // or 48128 samples. jmax keeps at least one block when a block is longer than a second.
    const auto blocks = juce::jmax (1, juce::roundToInt (options.sampleRate / options.blockSize));
    const auto signal = SignalPlayer::makeTestSignal (numChannels, blocks * options.blockSize);

    // The receiver maps the bus before playing, so the header read now is the baseline the deltas
    // below are measured from.
    VoiceBusReceiver receiver (options.bus);
    const auto before = receiver.readHeader();

    const auto played = SignalPlayer::play (instance, signal, options.sampleRate, options.blockSize);

    report.fact ("play", juce::String (played.blocks) + " blocks of " + juce::String (options.blockSize)
                           + " at " + juce::String (options.sampleRate) + " Hz, " + juce::String (numChannels) + " channels");
    report.check (played.outputMatchesInput(), "output",
                  played.outputMatchesInput() ? "identical to input, bit for bit"
                                              : juce::String (played.changedSamples) + " samples changed, the first at "
                                                    + juce::String (played.firstChangedSample));

    // Without a mapped block there is no header or ring to check, so the function stops after
    // recording the failure.
    report.check (receiver.isMapped(), "bus", juce::String (receiver.getName()), "a block to map");

    if (! receiver.isMapped())
        return;

    const auto after = receiver.readHeader();
    // Unsigned subtraction keeps the deltas right even if the counters wrapped during the run.
    // Each processed block should add one to writeCounter, and each sample one to writePosition.
    const auto counted = after.writeCounter - before.writeCounter;
    const auto advanced = after.writePosition - before.writePosition;

    report.check (after.magic == voiceBusMagic, "magic", hex (after.magic), hex (voiceBusMagic));
    report.check (counted == (juce::uint64) played.blocks, "writeCounter",
                  juce::String (after.writeCounter) + " (+" + juce::String (counted) + ")", "+" + juce::String (played.blocks));
    report.check (advanced == (juce::uint32) played.samples, "writePosition",
                  juce::String (after.writePosition) + " (+" + juce::String (advanced) + ")", "+" + juce::String (played.samples));
    // Compared exactly, since the rate is expected to arrive unchanged.
    report.check (after.sampleRate == options.sampleRate, "sampleRate", juce::String (after.sampleRate), juce::String (options.sampleRate));

    const auto mix = SignalPlayer::monoMix (signal);
    // Only the newest samples can still be in the ring, so the comparison covers at most the
    // ring's size, matched against the tail of the expected mono mix.
    const auto compared = juce::jmin ((int) voiceBusRingSamples, played.samples);
    const auto ring = receiver.latestSamples ((juce::uint32) compared);

    int differing = 0;

    for (int i = 0; i < compared; ++i)
        if (std::memcmp (&ring[(size_t) i], &mix[mix.size() - (size_t) compared + (size_t) i], sizeof (float)) != 0)
            ++differing;

    report.check (differing == 0, "ring",
                  "last " + juce::String (compared) + " samples "
                      + (differing == 0 ? juce::String ("equal the mono mix") : juce::String (differing) + " differ from the mono mix"));
}

// Saves the instance's state, prints its three attributes, and restores the same bytes into a
// fresh instance from the same loader. It then checks that the fresh instance saves an equivalent
// element; attribute order counts in that comparison.
void roundTripState (Report& report, PluginLoader& loader, juce::AudioPluginInstance& instance, const Options& options)
{
    const auto saved = SavedState::readFrom (instance);
    const auto element = saved.findElement();

    report.fact ("state saved", juce::String ((int) saved.getComponentBytes().getSize()) + " bytes, binary XML at byte "
                                    + juce::String (saved.findBinaryXmlStart()));
    report.check (element != nullptr, "state element", element != nullptr ? element->getTagName() : "none", "VellumtoneFX");

    if (element == nullptr)
        return;

    for (auto* attribute : { "bus", "enabled", "gainDb" })
        report.fact (juce::String ("state ") + attribute, element->getStringAttribute (attribute, "(absent)"));

    // A fresh instance rather than the played one, so the restored values can only come from the
    // saved bytes.
    auto fresh = loader.createInstance (options.sampleRate, options.blockSize);

    if (fresh == nullptr)
    {
        report.check (false, "state restored", "no fresh instance: " + loader.getError());
        return;
    }

    saved.applyTo (*fresh);
    const auto restored = SavedState::readFrom (*fresh).findElement();
    const auto same = restored != nullptr && restored->isEquivalentTo (element.get(), false);

    report.check (same, "state restored", same ? "a fresh instance saves the same bus, enabled and gainDb"
                                                : "a fresh instance saves " + (restored != nullptr ? restored->toString (juce::XmlElement::TextFormat().singleLine())
                                                                                                   : juce::String ("no element")));
}

void showEditor (Report& report, juce::AudioPluginInstance& instance, const Options& options)
{
    // At least 500 ms, split evenly between the two passes: --editor 3 gives 3000 ms, 1500 per
    // pass, and a screenshot alone gives 250 ms per pass.
    const auto showMs = juce::jmax (500, juce::roundToInt (options.editorSeconds * 1000.0));
    // Keeps processing audio on the instance while the editor is open, for the check at the end of
    // the function.
    BackgroundPlayer audio (instance, options.sampleRate, options.blockSize);

    // The editor is opened, closed when the window goes out of scope at the end of the pass, and
    // opened again, to check that it can be created a second time.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto window = std::make_unique<EditorWindow> (instance);
        const auto* editor = window->getContentComponent();

        report.check (window->isShowingEditor(), pass == 0 ? "editor" : "editor reopened",
                      editor != nullptr ? juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight())
                                        : juce::String ("none"), "an editor");

        if (editor == nullptr)
            return;

        EditorWindow::runMessageLoopFor (showMs / 2);

        // Only the first pass writes a screenshot; the old file is deleted first because a JUCE
        // FileOutputStream appends to an existing file.
        if (pass == 0 && options.screenshot != juce::File())
        {
            const auto image = window->snapshot();
            juce::PNGImageFormat png;
            options.screenshot.deleteFile();
            juce::FileOutputStream out (options.screenshot);
            const auto written = image.isValid() && out.openedOk() && png.writeImageToStream (image, out);

            report.check (written, "screenshot", options.screenshot.getFullPathName());
        }
    }

    report.fact ("editor closed", "after " + juce::String (showMs) + " ms open in two passes");

    const auto changed = audio.getChangedBlocks();
    // Fails if no block was played while the editor was open, or if any block came back changed.
    report.check (audio.getBlocksPlayed() > 0 && changed == 0, "audio while open",
                  juce::String (audio.getBlocksPlayed()) + " blocks, " + juce::String (changed) + " changed");
}

} // namespace

// Exit code 0 when every check held, 1 when any check failed, and 2 for bad arguments, a missing
// display or a bundle that would not load.
int main (int argc, char** argv)
{
    // Before anything touches X, which JUCE does as soon as it starts.
    EditorWindow::prepareDisplay();

    Options options;

    if (! parse (argc, argv, options))
    {
        std::cerr << usage;
        return 2;
    }

    if (options.wantsEditor() && ! EditorWindow::hasDisplay())
    {
        std::cerr << "the editor needs a display: set DISPLAY, or run under xvfb-run" << std::endl;
        return 2;
    }

    // Declared before the loader and the instance, so it is destroyed after them and JUCE stays
    // running while they are torn down.
    const juce::ScopedJuceInitialiser_GUI juce;

    PluginLoader loader;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    // createInstance runs only after a successful scan; either failure leaves instance null and
    // puts the reason in getError.
    if (loader.load (options.bundle))
        instance = loader.createInstance (options.sampleRate, options.blockSize);

    if (instance == nullptr)
    {
        std::cerr << loader.getError() << std::endl;
        return 2;
    }

    Report report;
    report.fact ("bundle", options.bundle.getFullPathName());
    describe (report, loader.getDescription(), *instance);

    // Bus 0 is left as the instance starts, with no state applied.
    if (options.bus != 0)
    {
        selectBus (*instance, options.bus);
        report.fact ("bus selected", juce::String::charToString ((juce::juce_wchar) voiceBusLetter (options.bus)) + ", through the saved state");
    }

    playAndReadBus (report, *instance, options);

    // Runs on the instance as selectBus and the play left it.
    if (options.state)
        roundTripState (report, loader, *instance, options);

    if (options.wantsEditor())
        showEditor (report, *instance, options);

    report.fact ("result", report.allHeld ? "everything checked held" : "FAILED");
    return report.allHeld ? 0 : 1;
}
