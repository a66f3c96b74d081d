# The VST3 wrapper is JUCE's code, compiled into our bundle from Debian's juce-modules-source. It
# reads the state a host hands back without checking it: a private-data size that does not fit
# makes it read far outside the state, and the private data itself goes to a reader that trusts
# its counts. There is no boundary of ours in front of that code, so the wrapper is patched: the
# module is copied into the build folder, cmake/patches/juce_VST3_Wrapper.patch is applied to the
# copy, and the VST3 wrapper target compiles the copy. A patch that no longer applies (another
# JUCE version) stops the configure.

find_program (VELLUMTONE_PATCH_PROGRAM patch)

if (NOT VELLUMTONE_PATCH_PROGRAM)
    message (FATAL_ERROR "The 'patch' program is needed to patch JUCE's VST3 wrapper (apt-get install patch)")
endif()

set (vellumtone_wrapper_patch "${CMAKE_CURRENT_LIST_DIR}/patches/juce_VST3_Wrapper.patch")
set (vellumtone_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set (vellumtone_client_copy "${CMAKE_BINARY_DIR}/juce_patched/juce_audio_plugin_client")
set (vellumtone_client_stamp "${CMAKE_BINARY_DIR}/juce_patched/applied.stamp")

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

if (NOT vellumtone_applied_stamp STREQUAL vellumtone_stamp_text)
    file (REMOVE_RECURSE "${vellumtone_client_copy}" "${vellumtone_client_stamp}")
    file (COPY "${vellumtone_client_source}" DESTINATION "${CMAKE_BINARY_DIR}/juce_patched")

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

    file (WRITE "${vellumtone_client_stamp}" "${vellumtone_stamp_text}")
endif()

get_target_property (vellumtone_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
string (REPLACE "${vellumtone_client_source}/" "${vellumtone_client_copy}/" vellumtone_patched_sources "${vellumtone_vst3_sources}")

if (vellumtone_patched_sources STREQUAL vellumtone_vst3_sources)
    message (FATAL_ERROR "JUCE's VST3 wrapper target does not list its source under ${vellumtone_client_source}; "
                         "cannot point it at the patched copy")
endif()

set_target_properties (juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${vellumtone_patched_sources}")
