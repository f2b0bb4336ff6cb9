# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack after its DEB generator has made the package (CPACK_POST_BUILD_SCRIPTS):
# makes the package again with dpkg-deb from the same files, so that its bytes depend on
# nothing but them. CMake 3.25's generator takes the ar members' modes from the files it
# wrote (so from cpack's umask) and, unless SOURCE_DATE_EPOCH is in cpack's own
# environment, every time from the clock; its Installed-Size follows the build folder's file
# system. Here every file and folder gets the source's time
# (CPACK_KESTRANE_SOURCE_DATE_EPOCH, packaging/CMakeLists.txt) and the mode a umask of 022
# gives (rwxr-xr-x where anyone may run it, rw-r--r-- else); dpkg-deb names root as owner
# and group, sorts the members, and takes the ar members' times from SOURCE_DATE_EPOCH;
# xz runs in one thread, whose output does not depend on the machine's number of cores.
if(NOT CPACK_KESTRANE_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "CPACK_KESTRANE_SOURCE_DATE_EPOCH is \"${CPACK_KESTRANE_SOURCE_DATE_EPOCH}\", not seconds")
endif()
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    # Installed-Size as dpkg-gencontrol counts it, from the files alone: a KiB for each
    # started KiB of a file and one for every other entry. CPack's count takes the blocks
    # the build folder's file system gives them, which differ from one to another (a folder
    # on ext4 takes 4 KiB, on tmpfs none).
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
    set(installed_size 0)
    foreach(entry IN LISTS entries)
        if(entry MATCHES "^DEBIAN(/|$)")
            continue()
        endif()
        if(IS_SYMLINK "${tree}/${entry}" OR IS_DIRECTORY "${tree}/${entry}")
            math(EXPR installed_size "${installed_size} + 1")
        else()
            file(SIZE "${tree}/${entry}" bytes)
            math(EXPR installed_size "${installed_size} + (${bytes} + 1023) / 1024")
        endif()
    endforeach()
    file(READ "${tree}/DEBIAN/control" control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_size}\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    execute_process(COMMAND chmod -R u=rwX,go=rX "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND find "${tree}" -exec touch --no-dereference --date=@${CPACK_KESTRANE_SOURCE_DATE_EPOCH} {} +
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${CPACK_KESTRANE_SOURCE_DATE_EPOCH}
                            dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
