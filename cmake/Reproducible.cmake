# SPDX-License-Identifier: GPL-3.0-or-later
# What keeps the place and the time of a build out of what it makes, so that the same
# commit gives the same bytes wherever and whenever it is built. Included from the
# top-level CMakeLists.txt after cmake/SourceDateEpoch.cmake and before any target; the
# packages' own steps (file times, modes, owners) are in packaging/ and, for Windows, in
# cmake/Windows*.cmake.
#
# Paths (GCC and Clang, mingw-w64 too): the debug information, __FILE__ and the like name
# the source tree "." and the build folder "build", whatever their real paths. A
# stripped program keeps no debug information, but its build ID is a hash of the whole
# link, debug information included. The build folder's mapping comes last, so it wins for a
# build folder inside the source tree (GCC takes the last matching option).
#
# Modes: folders that an install makes on its way get rwxr-xr-x, whatever the umask (the
# files' own modes are the install rules'); the Debian package normalises them again.
#
# Time: rcc writes no file times into the programs (it is told --format-version 1 where
# the resources are added, src/app/); the packages take theirs from
# KESTRANE_SOURCE_DATE_EPOCH (packaging/).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                        "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
