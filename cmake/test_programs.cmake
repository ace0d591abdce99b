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
