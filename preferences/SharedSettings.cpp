#include "preferences/SharedSettings.h"

namespace vellumtone
{

SharedSettings::SharedSettings() = default;
SharedSettings::~SharedSettings() = default;

void SharedSettings::load() {}

bool SharedSettings::save() const
{
    return false;
}

juce::File SharedSettings::getSettingsFile()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Vellumtone");
    folder.createDirectory();
    return folder.getChildFile ("settings.json");
}

SharedSettings& getSharedSettings()
{
    static SharedSettings settings;
    return settings;
}

} // namespace vellumtone
