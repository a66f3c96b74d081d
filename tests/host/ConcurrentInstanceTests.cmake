# concurrent_instance_tests, for each build that runs it: a VST3 host of its own that loads the
# built bundle with dlopen, with no JUCE on the host's side, whose own hosting would serialise
# instance creation on its message thread.
find_package (Threads REQUIRED)

function (vellumtone_add_concurrent_instance_tests name)
    set (vst3_sdk "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")

    add_executable (${name}
        "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ConcurrentInstanceTests.cpp"
        "${vst3_sdk}/pluginterfaces/base/funknown.cpp")
    target_include_directories (${name} PRIVATE "${vst3_sdk}")
    target_link_libraries (${name} PRIVATE vellumtone_bus vellumtone_child_process GTest::gtest GTest::gtest_main
                                           Threads::Threads ${CMAKE_DL_LIBS})
    target_compile_definitions (${name} PRIVATE
        "VELLUMTONE_BUNDLE_MODULE=\"$<TARGET_FILE:VellumtoneFX_VST3>\"")
    add_dependencies (${name} VellumtoneFX_VST3)
endfunction()
