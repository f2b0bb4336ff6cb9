# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening flags of what ships, in this one place: the Debian package and its install
# tree are built as Debian's packagers build theirs, the Windows folder with the stack
# protector as well. Included from the top-level CMakeLists.txt before any target.
#
# Linux (GCC or Clang): what `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags` gives
# on Debian 12 and 13 beyond its -O2 and -g (scripts/ci/package.sh checks, on each, that the
# build used each of its flags): fortified libc calls, the strong stack protector, format-string
# checks, full RELRO with immediate binding, and Debian 13's stack clash protection and, on
# x86, control-flow protection, which Debian 12's compilers have as well and get here too;
# PIE is the compilers' default there and is asked for here too, so another compiler gives
# the same.
#
# Windows (mingw-w64): the strong stack protector. GCC links it from libssp, which would
# come as a DLL of its own (libssp-0.dll); it is linked statically into each .exe instead,
# so nothing ships without its notice. ASLR (high-entropy) and DEP stay the linker's
# defaults (scripts/ci/windows.sh checks them). mingw-w64 10 has no fortified calls.
#
# Sanitizer and fuzzer builds go without it: their run-time checks replace these, and
# fortified calls would hide errors from AddressSanitizer.
option(KESTRANE_HARDENING "Build with the hardening flags of the system's packagers" ON)

if(KESTRANE_HARDENING AND (KESTRANE_SANITIZE OR KESTRANE_BUILD_FUZZERS))
    message(STATUS "Hardening flags left out: the sanitizers check instead")
elseif(KESTRANE_HARDENING AND MINGW)
    add_compile_options(-fstack-protector-strong)
    # After every library of every link, so that the static library serves all of them.
    string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -l:libssp.a")
elseif(KESTRANE_HARDENING AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND UNIX AND NOT APPLE)
    # _FORTIFY_SOURCE needs the optimizer (glibc warns on every file without it): only the
    # optimised configurations get it, not Debug nor a build with no type set.
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
    include(CheckCXXCompilerFlag)
    check_cxx_compiler_flag(-fstack-clash-protection KESTRANE_HAS_STACK_CLASH_PROTECTION)
    if(KESTRANE_HAS_STACK_CLASH_PROTECTION)
        add_compile_options(-fstack-clash-protection)
    endif()
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
        check_cxx_compiler_flag(-fcf-protection KESTRANE_HAS_CF_PROTECTION)
        if(KESTRANE_HAS_CF_PROTECTION)
            add_compile_options(-fcf-protection)
        endif()
    endif()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
