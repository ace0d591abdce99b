# How CTest runs a test program's cases. The release build runs each case in a process of its
# own, so that no case leans on what another left in the process. The sanitizer build runs each
# program once, all its cases in one process: a sanitized process takes about a quarter of a
# second to start and end, which over two thousand cases made a third of the sanitizer run's time
# on two cores.
#   tarvolin_add_test_program(<target> TIMEOUT <one case's limit, s> [PROPERTIES <test properties>])
include(GoogleTest)
function(tarvolin_add_test_program target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "PROPERTIES")
    if(TARVOLIN_SANITIZE)
        add_test(NAME ${target}
                 COMMAND bash ${PROJECT_SOURCE_DIR}/tests/scripts/run_whole_test_program.sh
                         $<TARGET_FILE:${target}>)
        set_tests_properties(${target} PROPERTIES TIMEOUT 2400 ${arg_PROPERTIES})
    else()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                             PROPERTIES TIMEOUT ${arg_TIMEOUT} ${arg_PROPERTIES})
    endif()
endfunction()

# Most of a test program's compile time went into parsing the same headers (GoogleTest, Qt, the
# standard library, the simulated machine): a folder's test programs share one precompiled header
# of them, made once. Its holder is an object library that links what the test programs link, so
# that the header is made with the flags they compile with; a test program with definitions of its
# own keeps to its own includes (clang refuses a precompiled header whose macros differ). Only
# clang gains from it: GCC's time goes to code generation, and its builds of the tree took longer
# with the shared header than without it.
#   tarvolin_share_test_headers(<holder> TESTS <test targets> LINK <libraries> HEADERS <headers>)
function(tarvolin_share_test_headers holder)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TESTS;LINK;HEADERS")
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${holder}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The translation unit of the shared header.\n")
    add_library(${holder} OBJECT ${source})
    target_link_libraries(${holder} PRIVATE ${arg_LINK})
    target_precompile_headers(${holder} PRIVATE ${arg_HEADERS})
    foreach(test ${arg_TESTS})
        get_target_property(own_definitions ${test} COMPILE_DEFINITIONS)
        if(NOT own_definitions)
            target_precompile_headers(${test} REUSE_FROM ${holder})
        endif()
    endforeach()
endfunction()
