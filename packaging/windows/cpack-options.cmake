# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the installer's
# name says what it is, its files sit right in the install folder (the zip keeps them in
# one top folder), and its uninstaller's lists come in byte order
# (installer-lists.cmake).
if(CPACK_GENERATOR STREQUAL "NSIS64")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_KESTRANE_INSTALLER_LISTS}")
endif()
