# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening flags by build type: fortified libc calls in the optimised configurations,
# and neither them nor glibc's warning that they need the optimizer in a Debug build or a
# build with no type set. Run as cmake -DKESTRANE_SOURCE_DIR=... -DWORK_DIR=... -P this.
foreach(type "" Debug RelWithDebInfo Release MinSizeRel)
    if(type STREQUAL "")
        set(name none)
        set(want_fortify FALSE)
    else()
        set(name ${type})
        set(want_fortify TRUE)
        if(type STREQUAL "Debug")
            set(want_fortify FALSE)
        endif()
    endif()
    set(dir ${WORK_DIR}/${name})
    file(REMOVE_RECURSE ${dir})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${KESTRANE_SOURCE_DIR}/tests/build/hardening -B ${dir}
                -DCMAKE_BUILD_TYPE=${type} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                -DKESTRANE_SOURCE_DIR=${KESTRANE_SOURCE_DIR}
                -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "build type '${type}': configuring failed:\n${out}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}
        RESULT_VARIABLE status OUTPUT_VARIABLE build_out ERROR_VARIABLE build_out)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "build type '${type}': building failed:\n${build_out}")
    endif()
    file(READ ${dir}/compile_commands.json commands)
    string(FIND "${commands}" "_FORTIFY_SOURCE" at)
    if(want_fortify AND at EQUAL -1)
        message(FATAL_ERROR "build type '${type}': expected -D_FORTIFY_SOURCE in the compile command, got:\n${commands}")
    elseif(NOT want_fortify AND NOT at EQUAL -1)
        message(FATAL_ERROR "build type '${type}': expected no _FORTIFY_SOURCE without the optimizer, got:\n${commands}")
    endif()
    string(FIND "${build_out}" "_FORTIFY_SOURCE" warned)
    if(NOT warned EQUAL -1)
        message(FATAL_ERROR "build type '${type}': the compiler warned about _FORTIFY_SOURCE:\n${build_out}")
    endif()
    string(FIND "${commands}" "-fstack-protector-strong" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "build type '${type}': expected -fstack-protector-strong in the compile command, got:\n${commands}")
    endif()
    message(STATUS "build type '${type}': _FORTIFY_SOURCE ${want_fortify}, as expected")
endforeach()
