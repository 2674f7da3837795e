# gralix_gtest(<target>)
# Registers the GoogleTest program <target> in ctest, one entry per test. Entries are named
# by the tests' own names only (a parameterised case by its name generator), never by the
# printed bytes of a parameter, so that names stay the same from build to build.
# gralix_gtest_name_check() adds the entry "gtest_case_names", which fails when a
# parameterised case of any registered program has no name of its own.
set(GRALIX_CASE_NAMES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GralixCaseNames.cmake)

function(gralix_gtest target)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
    set_property(GLOBAL APPEND PROPERTY GRALIX_GTEST_PROGRAMS ${target})
endfunction()

function(gralix_gtest_name_check)
    get_property(targets GLOBAL PROPERTY GRALIX_GTEST_PROGRAMS)
    set(programs "")
    foreach(t IN LISTS targets)
        list(APPEND programs "$<TARGET_FILE:${t}>")
    endforeach()
    string(JOIN "|" programs ${programs})
    add_test(NAME gtest_case_names
             COMMAND ${CMAKE_COMMAND} "-DPROGRAMS=${programs}" -P ${GRALIX_CASE_NAMES_SCRIPT})
endfunction()
