# The include rules of the layers (docs/layers.md): programs -> desktop, disklib -> platform
# interface <- backends. Run by CTest: cmake -DSOURCE_DIR=<project> -P include_layers.cmake
# Fails naming every line that breaks a rule.

cmake_minimum_required(VERSION 3.25)

set(BACKENDS "platform/linux/|platform/sim/")
set(ABOVE_PLATFORM "disklib/|desktop/|toolbox/|checkdialog/")

# folder (glob) | what its files must not include (regex on the included path) | files excused
set(RULES
    "toolbox/*|${BACKENDS}|checkdialog/"
    "checkdialog/*|${BACKENDS}|toolbox/"
    "desktop/*|${BACKENDS}|toolbox/|checkdialog/"
    "disklib/*|${BACKENDS}|desktop/|toolbox/|checkdialog/|<Q"
    "platform/*|${BACKENDS}|${ABOVE_PLATFORM}|<Q"
    "platform/linux/*|platform/sim/|${ABOVE_PLATFORM}|<Q"
    "platform/sim/*|platform/linux/|${ABOVE_PLATFORM}|<Q")
# The one place that knows both backends: the machine a program chose makes its backend.
set(EXCUSED "platform/machine_choice.cpp")

set(broken "")
foreach(rule ${RULES})
    string(REPLACE "|" ";" parts "${rule}")
    list(POP_FRONT parts folder)
    list(JOIN parts "|" forbidden)
    # A folder's own files, not those of its sub-folders that have rules of their own.
    if(folder STREQUAL "platform/*")
        file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/platform/*.h
             ${SOURCE_DIR}/platform/*.cpp)
    else()
        file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}.h
             ${SOURCE_DIR}/${folder}.cpp)
    endif()
    foreach(path ${files})
        if(path IN_LIST EXCUSED)
            continue()
        endif()
        file(STRINGS ${SOURCE_DIR}/${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"]?" "" included "${line}")
            if(included MATCHES "^(${forbidden})")
                string(APPEND broken "${path}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(broken)
    message(FATAL_ERROR "Includes across the layers (docs/layers.md):\n${broken}")
endif()
