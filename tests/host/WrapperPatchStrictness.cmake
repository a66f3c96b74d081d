# Runs the configure's patching of JUCE's VST3 wrapper on doctored copies of the wrapper and checks
# that it stops on each, with a message that says why, while the untouched wrapper is patched.
#   cmake -DUNTOUCHED_WRAPPER=... -DPROJECT_CMAKE_DIR=... -DWORK_DIR=... -P WrapperPatchStrictness.cmake

set (apply_script "${PROJECT_CMAKE_DIR}/ApplyJuceWrapperPatch.cmake")
set (patch_file "${PROJECT_CMAKE_DIR}/patches/juce_VST3_Wrapper.patch")
set (checksum_file "${PROJECT_CMAKE_DIR}/patches/juce_VST3_Wrapper.cpp.sha256")

file (REMOVE_RECURSE "${WORK_DIR}")
file (MAKE_DIRECTORY "${WORK_DIR}")

set (failures 0)

macro (fail)
    message (SEND_ERROR ${ARGN})
    math (EXPR failures "${failures} + 1")
endmacro()

# Runs the patching as the configure does; `result` and `output` tell how it went.
function (apply_patch name wrapper checksum)
    execute_process (COMMAND "${CMAKE_COMMAND}" "-DWRAPPER=${wrapper}" "-DPATCH=${patch_file}"
                             "-DCHECKSUM=${checksum}" "-DDESTINATION=${WORK_DIR}/${name}-patched"
                             -P "${apply_script}"
                     RESULT_VARIABLE run_result
                     OUTPUT_VARIABLE run_output
                     ERROR_VARIABLE run_output)
    set (result "${run_result}" PARENT_SCOPE)
    set (output "${run_output}" PARENT_SCOPE)
endfunction()

function (write_checksum path wrapper)
    file (SHA256 "${wrapper}" hash)
    file (WRITE "${path}" "${hash}  juce_VST3_Wrapper.cpp\n")
endfunction()

# file (READ) drops the carriage returns of JUCE's CRLF lines; they are put back, and the round
# trip must give the untouched wrapper again, or the doctored copies below would differ in more
# than the test means them to.
file (READ "${UNTOUCHED_WRAPPER}" untouched)
string (REPLACE "\n" "\r\n" untouched "${untouched}")
string (SHA256 round_trip_hash "${untouched}")
file (SHA256 "${UNTOUCHED_WRAPPER}" untouched_hash)

if (NOT round_trip_hash STREQUAL untouched_hash)
    message (FATAL_ERROR "reading and writing the wrapper changes it; the doctored copies would prove nothing")
endif()

# What the issue saw: the wrapper shifted by 12 lines and the first context line of a hunk changed.
# patch's default fuzz ignores that line and applies the hunk where it should not be trusted.
set (changed_line "// If all of these are zero, the host is attempting to flush parameters without processing audio.")
string (REPLACE "${changed_line}" "// If all of these are zero, the host only flushes parameters." doctored "${untouched}")

if (doctored STREQUAL untouched)
    fail ("the context line to change is no longer in the wrapper; pick another one of the patch's")
endif()

string (REPEAT "// a distribution's note\r\n" 12 shift)
set (shifted_wrapper "${WORK_DIR}/shifted/VST3/juce_VST3_Wrapper.cpp")
file (WRITE "${shifted_wrapper}" "${shift}${doctored}")

# The untouched wrapper is patched, include paths and all.
apply_patch (untouched "${UNTOUCHED_WRAPPER}" "${checksum_file}")

if (NOT result EQUAL 0)
    fail ("the untouched wrapper was not patched:\n${output}")
else()
    file (READ "${WORK_DIR}/untouched-patched/VST3/juce_VST3_Wrapper.cpp" patched)

    if (NOT patched MATCHES "processAudioInPieces" OR patched MATCHES "#include \"\\.\\./utility/"
         OR NOT patched MATCHES "LockedJuceInitialiser libraryInitialiser;"
         OR patched MATCHES "ScopedJuceInitialiser_GUI libraryInitialiser;")
        fail ("the patched wrapper lacks the patch's changes")
    endif()
endif()

# The doctored wrapper is refused by its checksum...
apply_patch (shifted "${shifted_wrapper}" "${checksum_file}")

if (result EQUAL 0 OR NOT output MATCHES "is not the wrapper that")
    fail ("a doctored wrapper passed the checksum:\n${output}")
endif()

# ...and, with a checksum made for it, by the patch itself, which default fuzz would have applied.
write_checksum ("${WORK_DIR}/shifted.sha256" "${shifted_wrapper}")
apply_patch (shifted-checksum "${shifted_wrapper}" "${WORK_DIR}/shifted.sha256")

if (result EQUAL 0 OR NOT output MATCHES "does not apply")
    fail ("the patch applied to a doctored wrapper:\n${output}")
endif()

find_program (patch_program patch REQUIRED)
execute_process (COMMAND "${patch_program}" -p1 --forward --batch --dry-run -d "${WORK_DIR}/shifted"
                         -i "${patch_file}"
                 RESULT_VARIABLE fuzzy_result
                 OUTPUT_VARIABLE fuzzy_output
                 ERROR_VARIABLE fuzzy_output)

if (NOT fuzzy_result EQUAL 0 OR NOT fuzzy_output MATCHES "with fuzz")
    fail ("the doctored wrapper is not one that default fuzz accepts, so it proves nothing:\n${fuzzy_output}")
endif()

# A JUCE that keeps its wrapper elsewhere is named as such.
apply_patch (missing "${WORK_DIR}/missing/juce_VST3_Wrapper.cpp" "${checksum_file}")

if (result EQUAL 0 OR NOT output MATCHES "not where JUCE 7.0.5 keeps it")
    fail ("a missing wrapper was not reported as moved:\n${output}")
endif()

if (failures GREATER 0)
    message (FATAL_ERROR "${failures} check(s) of the wrapper patch's strictness failed")
endif()

message (STATUS "the wrapper patch applies only to the wrapper it was made for")
