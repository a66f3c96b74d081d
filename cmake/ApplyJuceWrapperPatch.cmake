# Patches a copy of JUCE's VST3 wrapper, strictly. The wrapper must be byte for byte the file the
# patch was made for (its SHA-256 is kept beside the patch, in sha256sum's format), and the patch
# must then apply without fuzz: a hunk that lands on a changed context line is an error, never a
# guess. Anything else stops with a message that says what to do.
#
# PatchedPluginClient.cmake calls the function while configuring. Run as a script, the same
# function serves the tests that hand it doctored wrappers:
#   cmake -DWRAPPER=... -DPATCH=... -DCHECKSUM=... -DDESTINATION=... -P ApplyJuceWrapperPatch.cmake

function (vellumtone_apply_juce_wrapper_patch)
    cmake_parse_arguments (PARSE_ARGV 0 arg "" "WRAPPER;PATCH;CHECKSUM;DESTINATION" "")

    string (CONCAT how_to_move_on "See README.md, \"JUCE's VST3 wrapper is patched\", for building "
                                  "against JUCE 7.0.5 or bringing the patch to another JUCE.")

    if (NOT EXISTS "${arg_WRAPPER}")
        message (FATAL_ERROR "JUCE's VST3 wrapper is not where JUCE 7.0.5 keeps it: there is no "
                             "${arg_WRAPPER}. Newer JUCE versions moved it, so "
                             "cmake/patches/juce_VST3_Wrapper.patch cannot be applied, and the "
                             "plug-in must not be built with an unpatched wrapper. ${how_to_move_on}")
    endif()

    file (STRINGS "${arg_CHECKSUM}" expected_line LIMIT_COUNT 1)
    string (REGEX MATCH "^[0-9a-f]+" expected "${expected_line}")
    file (SHA256 "${arg_WRAPPER}" actual)

    if (NOT actual STREQUAL expected)
        message (FATAL_ERROR "${arg_WRAPPER} is not the wrapper that "
                             "cmake/patches/juce_VST3_Wrapper.patch was made for (its SHA-256 is "
                             "${actual}, ${arg_CHECKSUM} expects ${expected}): another JUCE version "
                             "or a distribution's change of it, where the patch could land in the "
                             "wrong place. ${how_to_move_on}")
    endif()

    find_program (VELLUMTONE_PATCH_PROGRAM patch)

    if (NOT VELLUMTONE_PATCH_PROGRAM)
        message (FATAL_ERROR "The 'patch' program is needed to patch JUCE's VST3 wrapper (apt-get install patch)")
    endif()

    # The patch's paths start in the module folder, juce_audio_plugin_client.
    file (REMOVE_RECURSE "${arg_DESTINATION}")
    file (COPY "${arg_WRAPPER}" DESTINATION "${arg_DESTINATION}/VST3")

    execute_process (COMMAND "${VELLUMTONE_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                             -d "${arg_DESTINATION}" -i "${arg_PATCH}"
                     RESULT_VARIABLE result
                     OUTPUT_VARIABLE output
                     ERROR_VARIABLE output)

    if (NOT result EQUAL 0)
        message (FATAL_ERROR "${arg_PATCH} does not apply to ${arg_WRAPPER}; the plug-in must not "
                             "be built with an unpatched VST3 wrapper. ${how_to_move_on}\n${output}")
    endif()
endfunction()

if (CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    vellumtone_apply_juce_wrapper_patch (WRAPPER "${WRAPPER}" PATCH "${PATCH}" CHECKSUM "${CHECKSUM}"
                                         DESTINATION "${DESTINATION}")
endif()
