# The VST3 wrapper is JUCE's code, compiled into our bundle from Debian's juce-modules-source. It
# reads the state a host hands back without checking it: a private-data size that does not fit
# makes it read far outside the state, and the private data itself goes to a reader that trusts
# its counts. There is no boundary of ours in front of that code, so the wrapper is patched: its
# source is copied into the build folder, cmake/patches/juce_VST3_Wrapper.patch is applied to the
# copy, and the VST3 wrapper target compiles the copy. A patch that no longer applies (another
# JUCE version) stops the configure.

find_program (VELLUMTONE_PATCH_PROGRAM patch)

if (NOT VELLUMTONE_PATCH_PROGRAM)
    message (FATAL_ERROR "The 'patch' program is needed to patch JUCE's VST3 wrapper (apt-get install patch)")
endif()

set (vellumtone_wrapper_patch "${CMAKE_CURRENT_LIST_DIR}/patches/juce_VST3_Wrapper.patch")
set (vellumtone_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set (vellumtone_client_copy "${CMAKE_BINARY_DIR}/juce_patched")
set (vellumtone_patched_wrapper "${vellumtone_client_copy}/VST3/juce_VST3_Wrapper.cpp")
set (vellumtone_client_stamp "${vellumtone_client_copy}/applied.stamp")

set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vellumtone_wrapper_patch}")

# Copied and patched again only when the patch or JUCE changed, so that a configure alone does
# not make the wrapper compile again.
file (SHA256 "${vellumtone_wrapper_patch}" vellumtone_patch_hash)
file (SHA256 "${vellumtone_client_source}/VST3/juce_VST3_Wrapper.cpp" vellumtone_wrapper_hash)
set (vellumtone_stamp_text "${vellumtone_patch_hash} ${vellumtone_wrapper_hash}")

set (vellumtone_applied_stamp "")

if (EXISTS "${vellumtone_client_stamp}")
    file (READ "${vellumtone_client_stamp}" vellumtone_applied_stamp)
endif()

if (NOT vellumtone_applied_stamp STREQUAL vellumtone_stamp_text OR NOT EXISTS "${vellumtone_patched_wrapper}")
    file (REMOVE_RECURSE "${vellumtone_client_copy}")
    file (COPY "${vellumtone_client_source}/VST3/juce_VST3_Wrapper.cpp" DESTINATION "${vellumtone_client_copy}/VST3")

    execute_process (COMMAND "${VELLUMTONE_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch
                             -d "${vellumtone_client_copy}" -i "${vellumtone_wrapper_patch}"
                     RESULT_VARIABLE vellumtone_patch_result
                     OUTPUT_VARIABLE vellumtone_patch_output
                     ERROR_VARIABLE vellumtone_patch_output)

    if (NOT vellumtone_patch_result EQUAL 0)
        message (FATAL_ERROR "cmake/patches/juce_VST3_Wrapper.patch does not apply to the JUCE in "
                             "${JUCE_MODULES_DIR}; the plug-in must not be built with an unpatched "
                             "VST3 wrapper.\n${vellumtone_patch_output}")
    endif()

    # Only the wrapper is copied: the module's own headers are still taken from the module, through
    # the include path, so that no header is ever seen under two names.
    file (READ "${vellumtone_patched_wrapper}" vellumtone_wrapper_text)
    string (REPLACE "#include \"../utility/" "#include \"juce_audio_plugin_client/utility/"
            vellumtone_wrapper_text "${vellumtone_wrapper_text}")
    file (WRITE "${vellumtone_patched_wrapper}" "${vellumtone_wrapper_text}")

    file (WRITE "${vellumtone_client_stamp}" "${vellumtone_stamp_text}")
endif()

# The module compiles the wrapper through a one-line source that includes it; the target compiles
# the patched wrapper itself instead.
set (vellumtone_wrapper_unit "${vellumtone_client_source}/juce_audio_plugin_client_VST3.cpp")
get_target_property (vellumtone_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)

if (NOT vellumtone_wrapper_unit IN_LIST vellumtone_vst3_sources)
    message (FATAL_ERROR "JUCE's VST3 wrapper target does not compile ${vellumtone_wrapper_unit}; "
                         "cannot put the patched wrapper in its place")
endif()

list (TRANSFORM vellumtone_vst3_sources REPLACE "^${vellumtone_wrapper_unit}$" "${vellumtone_patched_wrapper}")
set_target_properties (juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${vellumtone_vst3_sources}")
