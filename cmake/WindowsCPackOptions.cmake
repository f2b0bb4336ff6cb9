# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the installer's
# name says what it is, and its files sit right in the install folder (the zip keeps them
# in one top folder).
if(CPACK_GENERATOR STREQUAL "NSIS64")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
