// A process of its own for a save of the settings, so that a test can run it in an environment of
// its choosing (a HOME of the test's, a library preloaded to make file operations fail). Reports
// through its exit code whether the record loaded as the test wrote it:
//
//   settings_save_helper first-use   the file parses but holds no session identifier: the
//                                    record's construction writes it back
//   settings_save_helper save        the file holds an identifier: the record is changed and
//                                    saved explicitly, as the settings window does
//
// Exit codes: 0 the record held "uiScale": 150 and an identifier, 1 it did not, 2 bad arguments.

#include "preferences/SharedSettings.h"

#include <string>

int main (int argc, char** argv)
{
    using vellumtone::SharedSettings;

    const std::string mode = argc == 2 ? argv[1] : "";

    if (mode == "first-use")
    {
        const SharedSettings settings;
        return settings.uiScale == 150 && settings.sessionId.length() == 32 ? 0 : 1;
    }

    if (mode == "save")
    {
        SharedSettings settings;
        const auto loaded = settings.uiScale == 150 && settings.sessionId.isNotEmpty();
        settings.uiScale = 175;
        settings.save();
        return loaded ? 0 : 1;
    }

    return 2;
}
