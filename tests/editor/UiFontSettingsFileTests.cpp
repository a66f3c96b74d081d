#include "editor/UiFont.h"

#include "TemporaryHome.h"

#include <gtest/gtest.h>

namespace vellumtone::test
{
namespace
{

// Alone in its program, so that the font's first use really is the first read of the settings.
TEST (UiFontSettingsFile, TheScaleInTheSettingsFileReachesTheFont)
{
    TemporaryHome home;
    ASSERT_TRUE (home.settingsFile().create());
    ASSERT_TRUE (home.settingsFile().replaceWithText (R"({"sessionId": "x", "uiScale": 150})"));

    EXPECT_FLOAT_EQ (getUiFont (9.5f).getHeight(), 14.25f);
    EXPECT_FLOAT_EQ (getUiFont (13.0f).getHeight(), 19.5f);
}

} // namespace
} // namespace vellumtone::test
