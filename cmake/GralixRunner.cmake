# gralix_runner_tests(<runner> [ARGS <arguments...>])
# Registers a gyts test runner in ctest once per test family. After every build of the runner
# its --list output is read: every name prefix (the text before the first "-") becomes one
# entry "<runner>-<prefix>" that runs "<runner> <arguments> <prefix>-*" (with "<prefix>" too
# when a test carries that bare name), so tests and families added to the runner are picked
# up without touching this list.
set(GRALIX_RUNNER_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GralixRunnerList.cmake)

function(gralix_runner_tests runner)
    cmake_parse_arguments(R "" "" "ARGS" ${ARGN})
    string(JOIN "|" runner_args ${R_ARGS})
    set(entries ${CMAKE_CURRENT_BINARY_DIR}/${runner}_entries.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${runner}_include.cmake)
    add_custom_command(
        TARGET ${runner} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D RUNNER=$<TARGET_FILE:${runner}> -D NAME=${runner}
                "-DRUNNER_ARGS=${runner_args}" -D OUTPUT=${entries} -P ${GRALIX_RUNNER_LIST_SCRIPT}
        BYPRODUCTS ${entries}
        COMMENT "Listing the test families of ${runner}"
        VERBATIM)
    file(WRITE ${include_file}
         "if(EXISTS \"${entries}\")\n"
         "    include(\"${entries}\")\n"
         "else()\n"
         "    add_test(${runner}_NOT_BUILT ${runner}_NOT_BUILT)\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
