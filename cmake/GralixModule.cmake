# gralix_module(<name> [DEPS <modules...>] [LIBS <libraries...>])
# Builds gralix/<name>/src/*.cpp as a shared library with public headers in
# include/, and gralix/<name>/tests/*.cpp as one GoogleTest program.
function(gralix_module name)
    cmake_parse_arguments(M "" "" "DEPS;LIBS;TEST_LIBS" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    add_library(${name} SHARED ${sources})
    # Calls within the module go straight to its own functions, bound when it is linked
    # rather than through the symbol table on each one's first call.
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
    target_include_directories(${name} PUBLIC ${dir}/include)
    target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS})
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    if(tests)
        add_executable(${name}_tests ${tests})
        target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_LIBS} GTest::gtest_main
                              Threads::Threads)
        target_compile_definitions(${name}_tests PRIVATE
                                   GRALIX_TEST_SOURCE_DIR="${dir}/tests")
        gralix_gtest(${name}_tests)
    endif()
endfunction()
