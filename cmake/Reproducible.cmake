# SPDX-License-Identifier: GPL-3.0-or-later
# What keeps the place and the time of a build out of what it makes, so that the same
# commit gives the same bytes wherever and whenever it is built. Included from the
# top-level CMakeLists.txt after cmake/SourceDateEpoch.cmake and before any target; the
# packages' own steps (file times, modes, owners) are in packaging/ (for Windows, in
# packaging/windows/).
#
# Paths (GCC and Clang, mingw-w64 too): the debug information, __FILE__ and the like name
# the source tree "." and the build folder "build", whatever their real paths. A
# stripped program keeps no debug information, but its build ID is a hash of the whole
# link, debug information included. The build folder's mapping comes last, so it wins for a
# build folder inside the source tree (GCC takes the last matching option). moc's output
# includes each header by its name in the target's include folders (AUTOMOC_PATH_PREFIX),
# not by a path relative to the build folder, which would change with the build folder's
# place. -Wdate-time warns of __DATE__ and the like, which would put the build's own time in.
#
# Time: rcc writes no file times into the programs (it is told --format-version 1 where
# the resources are added, src/app/); the packages take theirs from
# KESTRANE_SOURCE_DATE_EPOCH (packaging/).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                        "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build"
                        -Wdate-time)
endif()
set(CMAKE_AUTOMOC_PATH_PREFIX ON)
