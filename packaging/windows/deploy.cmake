# SPDX-License-Identifier: GPL-3.0-or-later
# The portable Windows folder: the program with everything it needs beside it, so it runs
# from wherever the folder is unpacked. `cmake --install` fills
# kestrane-retriever-<version>-windows-x86_64/ and the `package` target (CPack) zips it and
# makes the installer from it. Included by the top-level CMakeLists.txt after src/, whose
# install rules put the two programs into the folder first; everything it uses lies beside
# it in packaging/windows/.
#
# An explicit list, not Qt's deploy script: the cross build has no windeployqt, and the
# program needs only these few pieces.
#
# The same commit gives the same folder, zip and installer, byte for byte, wherever,
# whenever and by whomever it is built: what is stripped here gets the source date as its
# PE time stamp (KESTRANE_SOURCE_DATE_EPOCH, cmake/SourceDateEpoch.cmake) instead of the
# time of the strip; folders get fixed modes whatever the umask; the zip is made by
# zip.cmake and the installer's lists by installer-lists.cmake, each in byte
# order with fixed times (CPack's own ZIP generator writes each file's time, owner and
# mode in the order the file system lists them).

set(KESTRANE_WINDOWS_PACKAGE_NAME
    "kestrane-retriever-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
string(TOLOWER "${KESTRANE_WINDOWS_PACKAGE_NAME}" KESTRANE_WINDOWS_PACKAGE_NAME)
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${CMAKE_BINARY_DIR}/${KESTRANE_WINDOWS_PACKAGE_NAME}"
        CACHE PATH "Install folder" FORCE)
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS kestrane-retriever RUNTIME DESTINATION .)
# binutils' strip writes a new PE time stamp into what it strips: SOURCE_DATE_EPOCH when
# that is set, else the time of the strip.
set(kestrane_strip "\"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=${KESTRANE_SOURCE_DATE_EPOCH} \"${CMAKE_STRIP}\"")
# Both programs go out without their debug sections and symbols (kestrane-selection is
# installed beside the program by src/companion/; its rule runs before this one).
if(CMAKE_STRIP)
    foreach(exe kestrane-retriever.exe kestrane-selection.exe)
        install(CODE "execute_process(COMMAND ${kestrane_strip} --strip-all
                          \"\${CMAKE_INSTALL_PREFIX}/${exe}\" COMMAND_ERROR_IS_FATAL ANY)")
    endforeach()
endif()

# What the folder ships and under which licences. THIRD-PARTY-NOTICES.txt names every file
# installed here: a DLL added to these rules gets its notice (and, when it brings a new
# licence, its text in licenses/) in the same change. CI checks that it names every DLL.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/licenses/LGPL-3.0.txt
              ${CMAKE_CURRENT_LIST_DIR}/licenses/qt6-base.copyright.txt
              ${CMAKE_CURRENT_LIST_DIR}/licenses/gcc-mingw-w64.copyright.txt
              ${CMAKE_CURRENT_LIST_DIR}/licenses/mingw-w64.copyright.txt
        DESTINATION licenses)

# Qt's libraries, and its plugins in the folder qt.conf names.
foreach(module Core Gui Widgets Network)
    install(FILES $<TARGET_FILE:Qt6::${module}> DESTINATION .)
endforeach()
# The Windows style: since Qt 6.7 one plugin holds the Vista style and, for Windows 11, the
# Windows 11 style; an older Qt (a native build's) has the Vista style's plugin of its own.
if(TARGET Qt6::QModernWindowsStylePlugin)
    set(kestrane_style_plugin QModernWindowsStylePlugin)
else()
    set(kestrane_style_plugin QWindowsVistaStylePlugin)
endif()
foreach(plugin
        platforms:QWindowsIntegrationPlugin
        styles:${kestrane_style_plugin}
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
# KESTRANE_WINDOWS_RUNTIME_DIRS: where the tests, run from the build folder, find them: a
# copy in the build folder, so that they find the runtime they were built with wherever they
# run (the Windows leg builds in a Debian 13 root and runs them outside it as well).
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
            install(CODE "execute_process(COMMAND ${kestrane_strip} --strip-debug
                              \"\${CMAKE_INSTALL_PREFIX}/${dll}\" COMMAND_ERROR_IS_FATAL ANY)")
        endif()
        file(COPY "${path}" DESTINATION "${PROJECT_BINARY_DIR}/mingw-runtime")
        list(APPEND KESTRANE_WINDOWS_RUNTIME_DIRS "${PROJECT_BINARY_DIR}/mingw-runtime")
    endforeach()
endif()

list(REMOVE_DUPLICATES KESTRANE_WINDOWS_RUNTIME_DIRS)

# `cpack`: the zip of the folder, and (where makensis is found) the installer made from the
# same files, kestrane-retriever-<version>-windows-x86_64-setup.exe. The zip is made by
# zip.cmake beside this file, run by CPack's External generator on the folder CPack
# has staged (Info-ZIP's zip, the files in byte order, each with the source date, no owner;
# the generator also leaves a .json description beside the zip). The installer is our own
# NSIS script, NSIS.template.in beside this file (CPack finds it by that name on the module
# path), which CPack's NSIS64 generator fills in
# with the folder's files (installed, and removed again by the uninstaller, one by one).
find_program(KESTRANE_ZIP zip)
find_program(KESTRANE_TOUCH touch)
find_program(KESTRANE_MAKENSIS makensis)
set(CPACK_GENERATOR "")
if(KESTRANE_ZIP AND KESTRANE_TOUCH)
    list(APPEND CPACK_GENERATOR External)
    set(CPACK_EXTERNAL_ENABLE_STAGING ON)
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/zip.cmake")
    set(CPACK_KESTRANE_ZIP "${KESTRANE_ZIP}")
    set(CPACK_KESTRANE_TOUCH "${KESTRANE_TOUCH}")
else()
    message(STATUS "zip or touch not found: cpack makes no zip (on Debian: apt-get install zip)")
endif()
set(CPACK_KESTRANE_SOURCE_DATE_EPOCH "${KESTRANE_SOURCE_DATE_EPOCH}")
if(KESTRANE_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS64)
    set(CPACK_NSIS_EXECUTABLE "${KESTRANE_MAKENSIS}")
else()
    message(STATUS "makensis not found: cpack makes no installer (on Debian: apt-get install nsis)")
endif()
set(CPACK_PACKAGE_NAME kestrane-retriever)
set(CPACK_PACKAGE_VENDOR "${KESTRANE_PUBLISHER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "${KESTRANE_WINDOWS_PACKAGE_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
# The product's name (the top-level CMakeLists.txt) names the install folder, the Start-menu
# shortcut and the uninstall entry, whose registry key is the name without its spaces;
# scripts/ci/ reads it here, in the build's CPackConfig.cmake.
set(CPACK_KESTRANE_PRODUCT_NAME "${KESTRANE_PRODUCT_NAME}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${KESTRANE_PRODUCT_NAME}")
string(REPLACE " " "" CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${KESTRANE_PRODUCT_NAME}")
set(CPACK_NSIS_KESTRANE_ICON "${PROJECT_SOURCE_DIR}/src/app/icons/kestrane-retriever.ico")
set(CPACK_NSIS_KESTRANE_COPYRIGHT "${KESTRANE_COPYRIGHT}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake")
set(CPACK_KESTRANE_INSTALLER_LISTS "${CMAKE_CURRENT_LIST_DIR}/installer-lists.cmake")
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")
include(CPack)
