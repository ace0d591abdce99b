# Every C++ file of the project in the one style of .clang-format.
# Run by CTest: cmake -DSOURCE_DIR=<project> -DCLANG_FORMAT=<program> -P code_format.cmake
# Fails naming every file clang-format would change.

cmake_minimum_required(VERSION 3.25)

set(folders bench checkdialog desktop disklib platform tests toolbox tools)
set(files "")
foreach(folder ${folders})
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*.cpp"
         "${SOURCE_DIR}/${folder}/*.h")
    list(APPEND files ${found})
endforeach()
list(SORT files)

# One run over all files: its complaints start with the file's name.
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${files}
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result OUTPUT_QUIET
                ERROR_VARIABLE complaints)
set(unformatted "")
if(NOT result EQUAL 0)
    string(REGEX MATCHALL "[^\n:]+:[0-9]+:[0-9]+: (error|warning):" lines "${complaints}")
    foreach(line ${lines})
        string(REGEX REPLACE ":[0-9]+:[0-9]+: (error|warning):$" "" file "${line}")
        list(APPEND unformatted "${file}")
    endforeach()
    list(REMOVE_DUPLICATES unformatted)
    if(NOT unformatted)
        message(FATAL_ERROR "clang-format failed:\n${complaints}")
    endif()
endif()

list(LENGTH files checked)
if(unformatted)
    list(JOIN unformatted "\n  " named)
    message(FATAL_ERROR "not in the project's style (clang-format -i <file>):\n  ${named}")
endif()
message(STATUS "${checked} files in the project's style")
