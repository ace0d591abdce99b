# The fuzz build (TARVOLIN_FUZZ=ON): clang's libFuzzer with the address and undefined-behaviour
# sanitizers. Every library is instrumented for coverage; only the targets in tests/fuzz link
# libFuzzer's own main.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARVOLIN_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

# Line tables are all a finding's stack trace needs: full debug info cost a fifth more compile time.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined -gline-tables-only)
add_link_options(-fsanitize=address,undefined)

# clang warns about things gcc does not; scripts/test.sh's gcc builds hold the libraries to -Werror
# (TARVOLIN_WERROR), so here a clang-only warning in them is shown but does not stop the fuzzing,
# even with TARVOLIN_WERROR on. The fuzz targets keep -Werror.
set_property(TARGET tarvolin_warnings PROPERTY INTERFACE_COMPILE_OPTIONS -Wall -Wextra)
