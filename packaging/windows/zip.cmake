# SPDX-License-Identifier: GPL-3.0-or-later
# The portable zip, kestrane-retriever-<version>-windows-x86_64.zip: run by cpack (its
# External generator, deploy.cmake) once it has staged the folder in
# CPACK_TEMPORARY_DIRECTORY. The same files give the same zip, whoever makes it, wherever
# and whenever: one top folder, the files in byte order of their names, each with the
# source date (in UTC; a zip keeps no time zone) and its mode as the install set it, no
# owner, no further times and no folder entries (unzip and Windows make the folders).
# Info-ZIP's zip does that with -X; CPack's own ZIP generator (libarchive) writes each
# file's owner, the times of the build, and the files in the order the file system lists
# them.

set(top "${CPACK_PACKAGE_FILE_NAME}")
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
get_filename_component(parent "${staged}" DIRECTORY)
get_filename_component(staged_name "${staged}" NAME)
if(NOT staged_name STREQUAL top)
    message(FATAL_ERROR "The staged folder ${staged} is not named ${top}")
endif()
set(zip "${CPACK_TOPLEVEL_DIRECTORY}/${top}.zip")

# GLOB_RECURSE lists in byte order.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${parent}" "${staged}/*")
if(NOT files)
    message(FATAL_ERROR "Nothing staged in ${staged}")
endif()
string(REPLACE ";" "\n" listing "${files}")
file(WRITE "${parent}/${top}.files" "${listing}\n")

execute_process(COMMAND "${CPACK_KESTRANE_TOUCH}" --no-dereference --date=@${CPACK_KESTRANE_SOURCE_DATE_EPOCH} ${files}
                WORKING_DIRECTORY "${parent}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${zip}")
# ZIPOPT and ZIP would add options of the caller's; -@ reads the names in the listing's order.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=ZIPOPT --unset=ZIP TZ=UTC0
                        "${CPACK_KESTRANE_ZIP}" -X -D -q "${zip}" -@
                WORKING_DIRECTORY "${parent}" INPUT_FILE "${parent}/${top}.files"
                COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_EXTERNAL_BUILT_PACKAGES "${zip}")
