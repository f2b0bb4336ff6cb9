# SPDX-License-Identifier: GPL-3.0-or-later
# What the uninstaller removes, in the same order in every build: run by cpack after it has
# staged the installer's files in CPACK_TEMPORARY_DIRECTORY and before its NSIS64 generator
# fills in NSIS.template.in (CPACK_PRE_BUILD_SCRIPTS, cpack-options.cmake).
# CPack's own lists (CPACK_NSIS_DELETE_FILES and _DIRECTORIES) follow the order in which
# the file system lists the files, which differs from one file system to another.
#   CPACK_NSIS_KESTRANE_DELETE_FILES        every file, in byte order of its name
#   CPACK_NSIS_KESTRANE_DELETE_DIRECTORIES  every folder, each before the folder holding it

set(staged "${CPACK_TEMPORARY_DIRECTORY}")
# GLOB_RECURSE lists in byte order.
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${staged}" "${staged}/*")
set(files "")
set(folders "")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${staged}/${entry}")
        list(APPEND folders "${entry}")
    else()
        list(APPEND files "${entry}")
    endif()
endforeach()
if(NOT files)
    message(FATAL_ERROR "Nothing staged in ${staged}")
endif()
# In descending byte order a folder comes after every folder inside it.
list(SORT folders ORDER DESCENDING)

# One command a line, at the template's indentation.
set(deletes "")
foreach(file IN LISTS files)
    string(REPLACE "/" "\\" file "${file}")
    list(APPEND deletes "Delete \"$INSTDIR\\${file}\"")
endforeach()
string(JOIN "\n    " CPACK_NSIS_KESTRANE_DELETE_FILES ${deletes})
set(removals "")
foreach(folder IN LISTS folders)
    string(REPLACE "/" "\\" folder "${folder}")
    list(APPEND removals "RMDir \"$INSTDIR\\${folder}\"")
endforeach()
string(JOIN "\n    " CPACK_NSIS_KESTRANE_DELETE_DIRECTORIES ${removals})
