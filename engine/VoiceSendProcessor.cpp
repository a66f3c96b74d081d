#include "engine/VoiceSendProcessor.h"

#include <cmath>
#include <limits>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define VELLUMTONE_SSE2 1
#endif

namespace vellumtone
{

namespace
{
    constexpr const char* stateTag = "VellumtoneFX";

    /** Largest |x| of the block. A NaN sample never replaces the running maximum. */
    float peakMagnitude (const float* samples, int numSamples) noexcept
    {
        float peak = 0.0f;
        int i = 0;

       #if VELLUMTONE_SSE2
        // maxps returns its second operand when either is NaN, which is exactly the rule above.
        const auto magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        auto peaks = _mm_setzero_ps();

        for (; i + 4 <= numSamples; i += 4)
            peaks = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i), magnitudeMask), peaks);

        alignas (16) float lanes[4];
        _mm_store_ps (lanes, peaks);

        for (auto lane : lanes)
            peak = lane > peak ? lane : peak;
       #endif

        for (; i < numSamples; ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            peak = magnitude > peak ? magnitude : peak;
        }

        return peak;
    }

    /** The leading integer of an attribute's text, as juce::String::getIntValue reads it (blanks,
        an optional minus, then digits), but saturated instead of wrapping: a long run of digits
        must not turn into an arbitrary, or undefined, value.
    */
    int leadingIntSaturated (const juce::String& text) noexcept
    {
        auto p = text.getCharPointer().findEndOfWhitespace();
        const bool negative = *p == '-';

        if (negative)
            ++p;

        long long value = 0;

        for (;;)
        {
            const auto c = p.getAndAdvance();

            if (c < '0' || c > '9')
                break;

            if (value < (long long) std::numeric_limits<int>::max() + 1)
                value = value * 10 + (c - '0');
        }

        value = negative ? -value : value;
        return (int) juce::jlimit ((long long) std::numeric_limits<int>::min(),
                                   (long long) std::numeric_limits<int>::max(), value);
    }

    /** A restored trim that cannot be represented as a finite gain counts as absent (0 dB). */
    float restoredTrim (double storedDb) noexcept
    {
        const auto db = static_cast<float> (storedDb);

        if (! std::isfinite (storedDb) || ! std::isfinite (db)
             || ! std::isfinite (juce::Decibels::decibelsToGain (db)))
            return 0.0f;

        return db;
    }
}

//==============================================================================
VoiceSendProcessor::VoiceSendProcessor (const char* blockNamePrefix)
    : AudioProcessor (BusesProperties()
                        .withInput  ("Input",  juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      busWriter (blockNamePrefix)
{
    // A bus that cannot be mapped simply leaves the writer closed: nothing is sent.
    busWriter.open (0);
}

VoiceSendProcessor::~VoiceSendProcessor() = default;

const juce::String VoiceSendProcessor::getName() const      { return "Vellumtone FX"; }

void VoiceSendProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    // Twice the announced maximum leaves room for hosts that overshoot it a little; a block that
    // still does not fit is skipped rather than accommodated on the audio thread.
    sendBuffer.setSize (1, 2 * juce::jmax (64, maximumExpectedSamplesPerBlock));
}

void VoiceSendProcessor::releaseResources()                  {}

void VoiceSendProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();

    if (numSamples <= 0 || numChannels <= 0 || sendBuffer.getNumSamples() < numSamples)
        return;

    auto* mono = sendBuffer.getWritePointer (0);

    if (numChannels == 1)
    {
        juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0), numSamples);
    }
    else
    {
        juce::FloatVectorOperations::add (mono, buffer.getReadPointer (0), buffer.getReadPointer (1), numSamples);

        for (int channel = 2; channel < numChannels; ++channel)
            juce::FloatVectorOperations::add (mono, buffer.getReadPointer (channel), numSamples);

        juce::FloatVectorOperations::multiply (mono, 1.0f / (float) numChannels, numSamples);
    }

    const auto gain = juce::Decibels::decibelsToGain (gainDb.load());

    if (std::abs (gain - 1.0f) > unityGainTolerance)
        juce::FloatVectorOperations::multiply (mono, gain, numSamples);

    peakLevel.store (peakMagnitude (mono, numSamples), std::memory_order_relaxed);

    if (enabled.load())
        busWriter.writeBlock (mono, numSamples, sampleRate);
}

double VoiceSendProcessor::getTailLengthSeconds() const     { return 0.0; }
bool VoiceSendProcessor::acceptsMidi() const                { return false; }
bool VoiceSendProcessor::producesMidi() const               { return false; }

juce::AudioProcessorEditor* VoiceSendProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool VoiceSendProcessor::hasEditor() const                  { return true; }

int VoiceSendProcessor::getNumPrograms()                    { return 1; }
int VoiceSendProcessor::getCurrentProgram()                 { return 0; }
void VoiceSendProcessor::setCurrentProgram (int)            {}

// VST3 hosts (and the SDK's own validator) expect every program to carry a name.
const juce::String VoiceSendProcessor::getProgramName (int) { return "Default"; }
void VoiceSendProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void VoiceSendProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);
    state.setAttribute ("bus", busIndex.load (std::memory_order_relaxed));
    state.setAttribute ("enabled", enabled.load() ? 1 : 0);
    state.setAttribute ("gainDb", static_cast<double> (gainDb.load()));
    copyXmlToBinary (state, destData);
}

void VoiceSendProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = getXmlFromBinary (data, sizeInBytes);

    if (state == nullptr || ! state->hasTagName (stateTag))
        return;

    const auto bus = juce::jlimit (0, voiceBusCount - 1, leadingIntSaturated (state->getStringAttribute ("bus", "0")));

    if (bus != busIndex.load (std::memory_order_relaxed) || busWriter.view.load() == nullptr)
    {
        busIndex.store (bus, std::memory_order_relaxed);
        busWriter.open (bus);
    }

    enabled.exchange (state->getBoolAttribute ("enabled", true));
    gainDb.exchange (restoredTrim (state->getDoubleAttribute ("gainDb", 0.0)));
}

bool VoiceSendProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.size() == 0 || out.size() == 0 || in != out)
        return false;

    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

} // namespace vellumtone

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vellumtone::VoiceSendProcessor();
}
