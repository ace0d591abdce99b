# The include rules of the layers (docs/layers.md): a folder may include its own files and those
# of the folders its row names, nothing else of the project, and Qt only where the row says so.
# Run by CTest: cmake -DSOURCE_DIR=<project> -P include_layers.cmake
# Fails naming every line that breaks a rule.

cmake_minimum_required(VERSION 3.25)

# The platform's interface: its own files and those of its own files' safety (own_files/), none of
# a backend's.
set(INTERFACE "platform/(own_files/)?[^/]+$")

# folder | the project files its files may include (regexes on the path from the project's
# top, separated by commas) | whether Qt may be included
set(RULES
    "toolbox|toolbox/,desktop/,disklib/,${INTERFACE}|qt"
    "checkdialog|checkdialog/,desktop/,disklib/,${INTERFACE}|qt"
    "desktop|desktop/,${INTERFACE}|qt"
    "disklib|disklib/,${INTERFACE}|"
    "platform|${INTERFACE}|"
    "platform/linux|platform/linux/,${INTERFACE}|"
    "platform/sim|platform/sim/,${INTERFACE}|")
# The one place that knows both backends: the machine a program chose makes its backend.
set(EXCUSED "platform/machine_choice.cpp")

# The project file an include line names, as a path from the project's top, or "" for a header
# of the system or a library. A quoted name is looked for beside the including file first.
function(resolve_include from line out)
    string(REGEX MATCH "[\"<]([^\">]+)[\">]" ignored "${line}")
    set(name "${CMAKE_MATCH_1}")
    set(resolved "")
    get_filename_component(folder "${SOURCE_DIR}/${from}" DIRECTORY)
    if(line MATCHES "\"" AND EXISTS "${folder}/${name}")
        file(REAL_PATH "${folder}/${name}" absolute)
        file(RELATIVE_PATH resolved "${SOURCE_DIR}" "${absolute}")
    elseif(EXISTS "${SOURCE_DIR}/${name}")
        file(REAL_PATH "${SOURCE_DIR}/${name}" absolute)
        file(RELATIVE_PATH resolved "${SOURCE_DIR}" "${absolute}")
    endif()
    set(${out} "${resolved}" PARENT_SCOPE)
endfunction()

file(REAL_PATH "${SOURCE_DIR}" SOURCE_DIR)
set(broken "")
foreach(rule ${RULES})
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 folder)
    list(GET parts 2 qt)
    list(SUBLIST parts 1 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")
    # A folder's own files, not those of its sub-folders that have rules of their own.
    if(folder STREQUAL "platform")
        file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/platform/*.h
             ${SOURCE_DIR}/platform/*.cpp ${SOURCE_DIR}/platform/own_files/*.h
             ${SOURCE_DIR}/platform/own_files/*.cpp)
    else()
        file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h
             ${SOURCE_DIR}/${folder}/*.cpp)
    endif()
    foreach(path ${files})
        if(path IN_LIST EXCUSED)
            continue()
        endif()
        file(STRINGS ${SOURCE_DIR}/${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]")
        foreach(line ${includes})
            resolve_include("${path}" "${line}" included)
            if(included STREQUAL "")
                if(NOT qt AND line MATCHES "<Q")
                    string(APPEND broken "${path}: ${line} (no Qt here)\n")
                endif()
                continue()
            endif()
            set(permitted FALSE)
            foreach(pattern ${allowed})
                if(included MATCHES "^${pattern}")
                    set(permitted TRUE)
                endif()
            endforeach()
            if(NOT permitted)
                string(APPEND broken "${path}: ${line} (${included})\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(broken)
    message(FATAL_ERROR "Includes across the layers (docs/layers.md):\n${broken}")
endif()
