# SPDX-License-Identifier: GPL-3.0-or-later
# What each Windows program of the project carries: its icon, its application manifest and
# its version block (one resource template for all, src/app/icons/windows-resource.rc.in),
# and a PE header that declares Windows 10, the oldest Windows that Qt 6.8 runs on (it
# needs Windows 10 1809, a build the header cannot name: docs/windows.md), and no link
# time: the linker writes 0 where the PE header has a time stamp (the install step, which
# strips the programs, writes the source date there, packaging/windows/deploy.cmake).
#
#   kestrane_windows_executable(TARGET "File description")

function(kestrane_windows_executable target description)
    set(KESTRANE_RC_NAME ${target})
    set(KESTRANE_RC_DESCRIPTION "${description}")
    set(icons ${PROJECT_SOURCE_DIR}/src/app/icons)
    set(KESTRANE_ICON_FILE ${icons}/kestrane-retriever.ico)
    set(KESTRANE_MANIFEST_FILE ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${icons}/windows.manifest.in ${KESTRANE_MANIFEST_FILE} @ONLY)
    configure_file(${icons}/windows-resource.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    # The resource compiler does not see the files the .rc names.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${KESTRANE_MANIFEST_FILE};${KESTRANE_ICON_FILE}")
    if(MINGW)
        # GNU ld's defaults are OS 4.0 and subsystem 5.2; Windows 10 is 10.0 in both. Its
        # default time stamp is the time of the link, which would differ in every build.
        target_link_options(${target} PRIVATE
            -Wl,--major-os-version=10,--minor-os-version=0
            -Wl,--major-subsystem-version=10,--minor-subsystem-version=0
            -Wl,--no-insert-timestamp)
    endif()
endfunction()
