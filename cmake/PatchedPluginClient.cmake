# The VST3 wrapper is JUCE's code, compiled into our bundle from Debian's juce-modules-source. It
# trusts what a host hands it: a saved state's private-data size that does not fit makes it read
# far outside the state, the private data goes to a reader that trusts its counts, and a block
# longer than the announced maximum overflows the scratch channels it copies the audio into. There
# is no boundary of ours in front of that code, so the wrapper is patched: its source is copied
# into the build folder, cmake/patches/juce_VST3_Wrapper.patch is applied to the copy (strictly, see
# ApplyJuceWrapperPatch.cmake), and the VST3 wrapper target compiles the copy. Another wrapper than
# the one the patch was made for stops the configure.

include ("${CMAKE_CURRENT_LIST_DIR}/ApplyJuceWrapperPatch.cmake")

set (vellumtone_wrapper_patch "${CMAKE_CURRENT_LIST_DIR}/patches/juce_VST3_Wrapper.patch")
set (vellumtone_wrapper_checksum "${CMAKE_CURRENT_LIST_DIR}/patches/juce_VST3_Wrapper.cpp.sha256")
set (vellumtone_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set (vellumtone_untouched_wrapper "${vellumtone_client_source}/VST3/juce_VST3_Wrapper.cpp")
set (vellumtone_client_copy "${CMAKE_BINARY_DIR}/juce_patched")
set (vellumtone_patched_wrapper "${vellumtone_client_copy}/VST3/juce_VST3_Wrapper.cpp")
set (vellumtone_client_stamp "${vellumtone_client_copy}/applied.stamp")

set_property (DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
              "${vellumtone_wrapper_patch}" "${vellumtone_wrapper_checksum}")

# Copied and patched again only when the patch or JUCE changed, so that a configure alone does
# not make the wrapper compile again. A missing wrapper is reported by the patching itself.
set (vellumtone_stamp_text "")

if (EXISTS "${vellumtone_untouched_wrapper}")
    foreach (vellumtone_stamped_file IN ITEMS "${vellumtone_wrapper_patch}" "${vellumtone_wrapper_checksum}" "${vellumtone_untouched_wrapper}")
        file (SHA256 "${vellumtone_stamped_file}" vellumtone_file_hash)
        string (APPEND vellumtone_stamp_text "${vellumtone_file_hash} ")
    endforeach()
endif()

set (vellumtone_applied_stamp "")

if (EXISTS "${vellumtone_client_stamp}")
    file (READ "${vellumtone_client_stamp}" vellumtone_applied_stamp)
endif()

if (vellumtone_stamp_text STREQUAL "" OR NOT vellumtone_applied_stamp STREQUAL vellumtone_stamp_text
     OR NOT EXISTS "${vellumtone_patched_wrapper}")
    vellumtone_apply_juce_wrapper_patch (WRAPPER "${vellumtone_untouched_wrapper}"
                                         PATCH "${vellumtone_wrapper_patch}"
                                         CHECKSUM "${vellumtone_wrapper_checksum}"
                                         DESTINATION "${vellumtone_client_copy}")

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
