#pragma once

#include <juce_core/juce_core.h>

namespace vellumtone::test
{

/** Points HOME (and with it JUCE's user folders) at a fresh temporary folder for its lifetime,
    then restores the previous HOME and deletes the folder.
*/
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();

    const juce::File& folder() const noexcept   { return home; }

    /** Where the family's settings file lives under this HOME. */
    juce::File settingsFile() const;

private:
    juce::File home;
    juce::String previousHome;
    bool hadPreviousHome = false;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};

/** A name prefix for voice-bus blocks that no running instance (and no other test process) uses. */
juce::String uniqueBusPrefix();

/** Removes the eight blocks of a prefix. */
void removeBuses (const juce::String& prefix);

} // namespace vellumtone::test
