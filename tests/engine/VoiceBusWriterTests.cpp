#include "engine/VoiceBusWriter.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

using namespace vellumtone;

TEST (VoiceBusWriter, OpensAndStampsAFreshBlock)
{
    const auto prefix = test::uniqueBusPrefix();
    {
        VoiceBusWriter writer (prefix.toRawUTF8());
        ASSERT_TRUE (writer.open (0));
        auto* header = writer.view.load();
        ASSERT_NE (header, nullptr);
        EXPECT_EQ (header->magic, voiceBusMagic);
    }
    test::removeBuses (prefix);
}
