# include_layers.cmake against small trees of one file each: what docs/layers.md forbids fails,
# what it allows passes. Run by CTest:
# cmake -DCHECKER=<include_layers.cmake> -DWORK_DIR=<scratch folder> -P include_layers_cases.cmake

cmake_minimum_required(VERSION 3.25)

# including file | include line | pass or fail
set(CASES
    "desktop/user.cpp|#include \"disklib/program_folders.h\"|fail"
    "desktop/user.cpp|#include \"../disklib/program_folders.h\"|fail"
    "desktop/user.cpp|#include \"toolbox/main_form.h\"|fail"
    "desktop/user.cpp|#include \"platform/sim/sim_backend.h\"|fail"
    "desktop/user.cpp|#include \"platform/files.h\"|pass"
    "desktop/user.cpp|#include <QString>|pass"
    "disklib/drive/a.cpp|#include <QString>|fail"
    "disklib/drive/a.cpp|#include \"desktop/pictures.h\"|fail"
    "disklib/drive/a.cpp|#include \"b.h\"|pass"
    "disklib/drive/a.cpp|#include \"disklib/program_folders.h\"|pass"
    "toolbox/main.cpp|#include \"platform/linux/linux_backend.h\"|fail"
    "toolbox/main.cpp|#include \"checkdialog/check_dialog.h\"|fail"
    "toolbox/main.cpp|#include \"tests/support/sim_fixture.h\"|fail"
    "toolbox/main.cpp|#include \"disklib/drive/disk_device.h\"|pass"
    "checkdialog/main.cpp|#include \"toolbox/main_form.h\"|fail"
    "platform/files.cpp|#include \"disklib/program_folders.h\"|fail"
    "platform/files.cpp|#include \"linux/sysfs.h\"|fail"
    "platform/files.cpp|#include <linux/fs.h>|pass"
    "platform/linux/sysfs.cpp|#include \"platform/sim/sim_backend.h\"|fail"
    "platform/linux/sysfs.cpp|#include \"platform/files.h\"|pass"
    "platform/machine_choice.cpp|#include \"platform/linux/linux_backend.h\"|pass")

# The project files every case may name, so that an include can find what it names.
set(PROJECT_FILES
    disklib/program_folders.h disklib/drive/b.h disklib/drive/disk_device.h toolbox/main_form.h
    checkdialog/check_dialog.h desktop/pictures.h platform/files.h platform/sim/sim_backend.h
    platform/linux/linux_backend.h platform/linux/sysfs.h tests/support/sim_fixture.h)

set(wrong "")
set(number 0)
foreach(case ${CASES})
    math(EXPR number "${number} + 1")
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 including)
    list(GET parts 1 line)
    list(GET parts 2 expected)
    set(tree "${WORK_DIR}/case_${number}")
    file(REMOVE_RECURSE "${tree}")
    foreach(header ${PROJECT_FILES})
        file(WRITE "${tree}/${header}" "#pragma once\n")
    endforeach()
    file(WRITE "${tree}/${including}" "${line}\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECKER}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(result EQUAL 0)
        set(verdict pass)
    else()
        set(verdict fail)
    endif()
    if(NOT verdict STREQUAL expected)
        string(APPEND wrong "${including}: ${line}: ${verdict}, expected ${expected}\n")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

if(wrong)
    message(FATAL_ERROR "The include check judged wrongly:\n${wrong}")
endif()
