# SPDX-License-Identifier: GPL-3.0-or-later
# The portable Windows folder: the program with everything it needs beside it, so it runs
# from wherever the folder is unpacked. `cmake --install` fills
# kestrane-retriever-<version>-windows-x86_64/ and the `package` target (CPack) zips it.
#
# An explicit list, not Qt's deploy script: the cross build has no windeployqt, and the
# program needs only these few pieces.

set(KESTRANE_WINDOWS_PACKAGE_NAME
    "kestrane-retriever-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
string(TOLOWER "${KESTRANE_WINDOWS_PACKAGE_NAME}" KESTRANE_WINDOWS_PACKAGE_NAME)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/${KESTRANE_WINDOWS_PACKAGE_NAME}"
        CACHE PATH "Install folder" FORCE)
endif()

install(TARGETS kestrane-retriever RUNTIME DESTINATION .)

# Qt's libraries, and its plugins in the folder qt.conf names.
foreach(module Core Gui Widgets Network)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
foreach(plugin
        platforms:QWindowsIntegrationPlugin
        styles:QWindowsVistaStylePlugin
        tls:QSchannelBackendPlugin
        imageformats:QICOPlugin)
    string(REPLACE ":" ";" plugin "${plugin}")
    list(GET plugin 0 folder)
    list(GET plugin 1 target)
    if(NOT TARGET Qt6::${target})
        message(FATAL_ERROR "Qt for Windows lacks the plugin ${target}, which the Windows folder needs")
    endif()
    install(FILES $<TARGET_FILE:Qt6::${target}> DESTINATION plugins/${folder})
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf DESTINATION .)

# The compiler's own runtime, which the program and Qt both load. With MSVC (a native
# build) the Visual C++ runtime is a system component and nothing is copied here.
# KESTRANE_WINDOWS_RUNTIME_DIRS: where the tests, run from the build folder, find them.
set(KESTRANE_WINDOWS_RUNTIME_DIRS "")
if(MINGW)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
            message(FATAL_ERROR "The mingw runtime ${dll} was not found beside ${CMAKE_CXX_COMPILER}")
        endif()
        get_filename_component(path "${path}" REALPATH)
        install(FILES "${path}" DESTINATION .)
        # Debian ships them with their debug sections (libstdc++ is 23 MB so, 4 MB without).
        if(CMAKE_STRIP)
            install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                              \"\${CMAKE_INSTALL_PREFIX}/${dll}\" COMMAND_ERROR_IS_FATAL ANY)")
        endif()
        get_filename_component(dir "${path}" DIRECTORY)
        list(APPEND KESTRANE_WINDOWS_RUNTIME_DIRS "${dir}")
    endforeach()
endif()

list(REMOVE_DUPLICATES KESTRANE_WINDOWS_RUNTIME_DIRS)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kestrane-retriever)
set(CPACK_PACKAGE_VENDOR Kestrane)
set(CPACK_PACKAGE_FILE_NAME "${KESTRANE_WINDOWS_PACKAGE_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)
