#include "engine/VoiceSendProcessor.h"

#include "editor/VoiceSendEditor.h"
#include "engine/SavedStateReader.h"

#include <cmath>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define VELLUMTONE_SSE2 1
#endif

namespace vellumtone
{

namespace
{
    constexpr const char* stateTag = "VellumtoneFX";

   #if VELLUMTONE_SSE2
    // maxps returns its second operand when either is NaN, so a NaN sample never replaces the
    // running maximum. Two accumulators keep the loop from waiting on its own previous result.
    inline __m128 magnitude (__m128 v) noexcept
    {
        return _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    }

    inline float horizontalPeak (__m128 a, __m128 b) noexcept
    {
        alignas (16) float lanes[8];
        _mm_store_ps (lanes, a);
        _mm_store_ps (lanes + 4, b);

        float peak = 0.0f;

        for (auto lane : lanes)
            peak = lane > peak ? lane : peak;

        return peak;
    }
   #endif

    inline float scalarPeak (float peak, float sample) noexcept
    {
        const auto m = std::abs (sample);
        return m > peak ? m : peak;
    }

    /** Largest |x| of the block. A NaN sample never replaces the running maximum. */
    float peakMagnitude (const float* samples, int numSamples) noexcept
    {
        int i = 0;
        float peak = 0.0f;

       #if VELLUMTONE_SSE2
        auto p0 = _mm_setzero_ps(), p1 = _mm_setzero_ps();

        for (; i + 8 <= numSamples; i += 8)
        {
            p0 = _mm_max_ps (magnitude (_mm_loadu_ps (samples + i)),     p0);
            p1 = _mm_max_ps (magnitude (_mm_loadu_ps (samples + i + 4)), p1);
        }

        peak = horizontalPeak (p0, p1);
       #endif

        for (; i < numSamples; ++i)
            peak = scalarPeak (peak, samples[i]);

        return peak;
    }

    /** The one- and two-channel mixes in a single pass that also measures the peak. Each step
        rounds exactly as the separate mix, scale and trim passes would: the sum, then the
        multiplication by 1 / channels, then the trim. A single channel without a trim is copied,
        not multiplied by 1: under the flush-to-zero mode a multiplication would zero denormals
        that a copy keeps.
    */
    float mixTrimAndMeasure (const float* left, const float* right, float* mono, int numSamples,
                             float channelScale, bool trimmed, float gain) noexcept
    {
        int i = 0;
        float peak = 0.0f;

       #if VELLUMTONE_SSE2
        const auto scale = _mm_set1_ps (channelScale), trim = _mm_set1_ps (gain);
        auto p0 = _mm_setzero_ps(), p1 = _mm_setzero_ps();

        const auto mix = [&] (int offset)
        {
            auto v = _mm_loadu_ps (left + offset);

            if (right != nullptr)
                v = _mm_mul_ps (_mm_add_ps (v, _mm_loadu_ps (right + offset)), scale);

            if (trimmed)
                v = _mm_mul_ps (v, trim);
            _mm_storeu_ps (mono + offset, v);
            return magnitude (v);
        };

        for (; i + 8 <= numSamples; i += 8)
        {
            p0 = _mm_max_ps (mix (i), p0);
            p1 = _mm_max_ps (mix (i + 4), p1);
        }

        peak = horizontalPeak (p0, p1);
       #endif

        for (; i < numSamples; ++i)
        {
            auto v = left[i];

            if (right != nullptr)
                v = (v + right[i]) * channelScale;

            mono[i] = trimmed ? v * gain : v;
            peak = scalarPeak (peak, mono[i]);
        }

        return peak;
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
    // still does not fit is skipped rather than accommodated on the audio thread. The maximum is
    // the host's word, so it is believed only up to a size no host needs.
    sendBuffer.setSize (1, 2 * juce::jlimit (64, largestAnnouncedBlock, maximumExpectedSamplesPerBlock));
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

    // pow() is the dearest call of the block; the trim changes rarely, so it is computed only
    // when it does. Only the audio thread touches this cache.
    const auto trimDb = gainDb.load();

    if (! (trimDb == cachedTrimDb))
    {
        cachedTrimDb = trimDb;
        cachedGain = juce::Decibels::decibelsToGain (trimDb);
    }

    const auto applyTrim = std::abs (cachedGain - 1.0f) > unityGainTolerance;
    float peak = 0.0f;

    if (numChannels <= 2)
    {
        peak = mixTrimAndMeasure (buffer.getReadPointer (0),
                                  numChannels == 2 ? buffer.getReadPointer (1) : nullptr,
                                  mono, numSamples, 0.5f, applyTrim, cachedGain);
    }
    else
    {
        juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0), numSamples);

        for (int channel = 1; channel < numChannels; ++channel)
            juce::FloatVectorOperations::add (mono, buffer.getReadPointer (channel), numSamples);

        juce::FloatVectorOperations::multiply (mono, 1.0f / (float) numChannels, numSamples);

        if (applyTrim)
            juce::FloatVectorOperations::multiply (mono, cachedGain, numSamples);

        peak = peakMagnitude (mono, numSamples);
    }

    peakLevel.store (peak, std::memory_order_relaxed);

    if (enabled.load())
        busWriter.writeBlock (mono, numSamples, sampleRate);
}

double VoiceSendProcessor::getTailLengthSeconds() const     { return 0.0; }
bool VoiceSendProcessor::acceptsMidi() const                { return false; }
bool VoiceSendProcessor::producesMidi() const               { return false; }

juce::AudioProcessorEditor* VoiceSendProcessor::createEditor()
{
    return new VoiceSendEditor (*this);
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
    // Read by our own reader, never by JUCE's XML parser: a host's bytes are outside input,
    // and that parser can be made to hang or to read past their end.
    const auto state = SavedStateReader::read (data, sizeInBytes, stateTag);

    if (! state.has_value())
        return;

    selectBus (state->bus ? SavedStateReader::readLeadingInt (*state->bus) : 0);
    enabled.exchange (state->enabled ? SavedStateReader::readFlag (*state->enabled) : true);
    gainDb.exchange (restoredTrim (state->gainDb ? SavedStateReader::readDouble (*state->gainDb) : 0.0));
}

void VoiceSendProcessor::selectBus (int bus)
{
    const std::lock_guard<std::mutex> lock (busSelection);

    const auto chosen = juce::jlimit (0, voiceBusCount - 1, bus);

    // A pending open completes on its own; reopening would only start its wait again.
    if (chosen == busIndex.load (std::memory_order_relaxed)
         && (busWriter.view.load() != nullptr || busWriter.isOpenPending()))
        return;

    busIndex.store (chosen, std::memory_order_relaxed);
    busWriter.open (chosen);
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
