# SPDX-License-Identifier: GPL-3.0-or-later
# The one time that goes into what we ship (file times in the packages, dates in the
# programs' metadata), taken from the source so that the same commit gives the same bytes
# whenever and wherever it is built. In this order:
#   1. SOURCE_DATE_EPOCH in the environment, as reproducible builds set it: whole seconds
#      since 1970-01-01 UTC, digits only; anything else stops the configure;
#   2. the time of the last commit, when the tree is a git checkout;
#   3. KESTRANE_RELEASE_DATE (the top-level CMakeLists.txt), at 00:00 UTC, for a tree
#      without its history (a source archive).
# Sets KESTRANE_SOURCE_DATE_EPOCH (the seconds) and KESTRANE_SOURCE_DATE_ORIGIN (where
# they came from, in words), and says both when configuring. Included from the top-level
# CMakeLists.txt after KESTRANE_RELEASE_DATE is set.

# Days since 1970-01-01 of the proleptic Gregorian date YEAR-MONTH-DAY (H. Hinnant's
# days_from_civil), for the date kept in the tree.
function(kestrane_days_from_civil year month day out)
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR yoe "${year} - ${era} * 400")
    if(month GREATER 2)
        math(EXPR mp "${month} - 3")
    else()
        math(EXPR mp "${month} + 9")
    endif()
    math(EXPR doy "(153 * ${mp} + 2) / 5 + ${day} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR days "${era} * 146097 + ${doe} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

set(KESTRANE_SOURCE_DATE_EPOCH "")
set(KESTRANE_SOURCE_DATE_ORIGIN "")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(_kestrane_sde "$ENV{SOURCE_DATE_EPOCH}")
    # At most 11 digits after any leading zeros: up to the year 5138, well inside CMake's
    # 64-bit arithmetic.
    string(REGEX REPLACE "^0+([0-9])" "\\1" _kestrane_sde_digits "${_kestrane_sde}")
    if(NOT _kestrane_sde MATCHES "^[0-9]+$" OR _kestrane_sde_digits MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${_kestrane_sde}\": it must be a whole number "
                            "of seconds since 1970-01-01 00:00 UTC (digits only, such as "
                            "1766361600), or unset")
    endif()
    set(KESTRANE_SOURCE_DATE_EPOCH ${_kestrane_sde_digits})
    set(KESTRANE_SOURCE_DATE_ORIGIN "SOURCE_DATE_EPOCH in the environment")
endif()

# Why a checkout took the release date after all, for the message.
set(_kestrane_no_history "no git history here")
if(KESTRANE_SOURCE_DATE_EPOCH STREQUAL "" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/.git")
    find_package(Git QUIET)
    set(_kestrane_no_history "git is not installed, so the history is not read")
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_CURRENT_SOURCE_DIR}" log -1 --no-show-signature --format=%ct:%h
                        OUTPUT_VARIABLE _kestrane_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE _kestrane_git_status
                        ERROR_VARIABLE _kestrane_git_error ERROR_STRIP_TRAILING_WHITESPACE)
        string(REGEX REPLACE "\n.*" "" _kestrane_git_error "${_kestrane_git_error}")
        set(_kestrane_no_history "git log failed: ${_kestrane_git_error}")
        if(_kestrane_git_status EQUAL 0 AND _kestrane_commit MATCHES "^([0-9]+):(.+)$")
            set(KESTRANE_SOURCE_DATE_EPOCH ${CMAKE_MATCH_1})
            set(KESTRANE_SOURCE_DATE_ORIGIN "the last commit, ${CMAKE_MATCH_2}")
            # A new commit changes the date: configure again when HEAD moves.
            foreach(_kestrane_ref HEAD logs/HEAD)
                execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${CMAKE_CURRENT_SOURCE_DIR}" rev-parse --path-format=absolute --git-path ${_kestrane_ref}
                                OUTPUT_VARIABLE _kestrane_ref_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
                if(_kestrane_ref_path AND EXISTS "${_kestrane_ref_path}")
                    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kestrane_ref_path}")
                endif()
            endforeach()
        endif()
    endif()
endif()

if(KESTRANE_SOURCE_DATE_EPOCH STREQUAL "")
    if(NOT KESTRANE_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        message(FATAL_ERROR "KESTRANE_RELEASE_DATE is \"${KESTRANE_RELEASE_DATE}\", not YYYY-MM-DD")
    endif()
    set(_kestrane_year ${CMAKE_MATCH_1})
    set(_kestrane_month ${CMAKE_MATCH_2})
    set(_kestrane_day ${CMAKE_MATCH_3})
    string(REGEX REPLACE "^0" "" _kestrane_month "${_kestrane_month}")
    string(REGEX REPLACE "^0" "" _kestrane_day "${_kestrane_day}")
    kestrane_days_from_civil(${_kestrane_year} ${_kestrane_month} ${_kestrane_day} _kestrane_days)
    math(EXPR KESTRANE_SOURCE_DATE_EPOCH "${_kestrane_days} * 86400")
    set(KESTRANE_SOURCE_DATE_ORIGIN "the release date in the tree, ${KESTRANE_RELEASE_DATE} (${_kestrane_no_history})")
endif()

message(STATUS "Source date: ${KESTRANE_SOURCE_DATE_EPOCH}, from ${KESTRANE_SOURCE_DATE_ORIGIN}")
