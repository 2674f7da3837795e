# gralix_runner_tests(<runner> [ARGS <arguments...>] [TIMING_CONFIG <file>])
# Registers a gyts test runner in ctest once per test family. After every build of the runner
# its --list output is read: every name prefix (the text before the first "-") becomes one
# entry "<runner>-<prefix>" that runs "<runner> <arguments> <prefix>-*" (with "<prefix>" too
# when a test carries that bare name), so tests and families added to the runner are picked
# up without touching this list. With TIMING_CONFIG, every family with tests that run in timing
# mode (as "--list --mode timing" names them) also gets an entry "<runner>-timing-<prefix>"
# that runs them in timing mode with that configuration file.
set(GRALIX_RUNNER_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GralixRunnerList.cmake)

function(gralix_runner_tests runner)
    cmake_parse_arguments(R "" "TIMING_CONFIG" "ARGS" ${ARGN})
    set(entries ${CMAKE_CURRENT_BINARY_DIR}/${runner}_entries.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${runner}_include.cmake)
    gralix_runner_listing(${runner} ${runner} "" "${R_ARGS}" ${entries})
    set(includes "include(\"${entries}\")\n")
    set(built "EXISTS \"${entries}\"")
    if(R_TIMING_CONFIG)
        set(timing_entries ${CMAKE_CURRENT_BINARY_DIR}/${runner}_timing_entries.cmake)
        gralix_runner_listing(${runner} ${runner}-timing "--mode;timing"
                              "--mode;timing;--config;${R_TIMING_CONFIG};${R_ARGS}"
                              ${timing_entries})
        string(APPEND includes "    include(\"${timing_entries}\")\n")
        string(APPEND built " AND EXISTS \"${timing_entries}\"")
    endif()
    file(WRITE ${include_file}
         "if(${built})\n"
         "    ${includes}"
         "else()\n"
         "    add_test(${runner}_NOT_BUILT ${runner}_NOT_BUILT)\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# After each build of the runner, writes to <output> the entries <name>-<prefix> of the
# families that "<runner> --list <list_args>" names, each running the runner with <args>.
function(gralix_runner_listing runner name list_args args output)
    string(JOIN "|" list_args ${list_args})
    string(JOIN "|" args ${args})
    add_custom_command(
        TARGET ${runner} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D RUNNER=$<TARGET_FILE:${runner}> -D NAME=${name}
                "-DLIST_ARGS=${list_args}" "-DRUNNER_ARGS=${args}" -D OUTPUT=${output} -P
                ${GRALIX_RUNNER_LIST_SCRIPT}
        BYPRODUCTS ${output}
        COMMENT "Listing the test families of ${name}"
        VERBATIM)
endfunction()
