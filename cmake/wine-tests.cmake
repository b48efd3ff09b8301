# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# How every test is launched, the one place that says it; by
# MINHATELA_TEST_PLATFORM:
#   wine     (the default cross-compiled) each test in a Wine session of its
#            own (scripts/wine-session.sh), side by side, stopped at its
#            TIMEOUT a minute before CTest would kill it, so it cleans up.
#   windows  (the default on Windows) as on one desktop, the tests that show
#            windows taking turns; cross-compiled, under plain wine in one
#            session (scripts/test.sh --windows-on-wine). What needs Linux
#            is left out.
if(CMAKE_CROSSCOMPILING)
  set(default_platform wine)
elseif(WIN32)
  set(default_platform windows)
endif()
set(MINHATELA_TEST_PLATFORM "${default_platform}" CACHE STRING
    "How the tests are registered: wine (a Wine session per test) or windows")
set_property(CACHE MINHATELA_TEST_PLATFORM PROPERTY STRINGS wine windows)

if(MINHATELA_TEST_PLATFORM STREQUAL "")
  return()
elseif(MINHATELA_TEST_PLATFORM STREQUAL wine)
  if(NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "MINHATELA_TEST_PLATFORM=wine runs the tests in Wine "
                        "sessions on Linux: it needs a cross build.")
  endif()
elseif(NOT MINHATELA_TEST_PLATFORM STREQUAL windows)
  message(FATAL_ERROR "MINHATELA_TEST_PLATFORM is wine or windows, "
                      "not \"${MINHATELA_TEST_PLATFORM}\".")
endif()

if(CMAKE_CROSSCOMPILING)
  find_program(WINE_PROGRAM wine)
  if(NOT WINE_PROGRAM)
    message(FATAL_ERROR "The tests run under Wine, which was not found "
                        "(scripts/setup.sh installs it).")
  endif()
  if(MINHATELA_TEST_PLATFORM STREQUAL windows AND
     NOT CMAKE_CROSSCOMPILING_EMULATOR)
    # CTest then runs each test program as `wine program`, and nothing else.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
  endif()
endif()
set(WINE_SESSION ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh)
# The black-box suite and the benchmark are Python on the Linux side; on
# Windows, Python serves the disassembly scan alone, where it is found.
if(MINHATELA_TEST_PLATFORM STREQUAL wine)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
else()
  find_package(Python3 COMPONENTS Interpreter)
endif()

# Tests left out here, as "name (why)", named in one message at the end of
# the configure step.
function(leave_out_test entry)
  set_property(GLOBAL APPEND PROPERTY MINHATELA_LEFT_OUT_TESTS "${entry}")
endfunction()
function(report_left_out_tests)
  get_property(left_out GLOBAL PROPERTY MINHATELA_LEFT_OUT_TESTS)
  if(left_out)
    list(JOIN left_out ", " left_out)
    message(STATUS "Tests left out on ${MINHATELA_TEST_PLATFORM}: ${left_out}")
  endif()
endfunction()
cmake_language(DEFER CALL report_left_out_tests)

if(MINHATELA_TEST_PLATFORM STREQUAL wine)
  # Readies the checkout's prefix before any session copies it.
  add_test(NAME wine_prefix COMMAND ${WINE_SESSION} --prepare)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_session
                                              TIMEOUT 600)
else()
  leave_out_test("wine_prefix (Wine sessions of their own)")
endif()

# Every test requires the tree's build, so that one test run alone
# (ctest --preset PRESET -R NAME) never tests stale bytes.
cmake_host_system_information(RESULT build_jobs QUERY NUMBER_OF_LOGICAL_CORES)
add_test(NAME tree_built COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR}
                                 --config $<CONFIG> --parallel ${build_jobs})
set_tests_properties(tree_built PROPERTIES FIXTURES_SETUP tree_built
                                           TIMEOUT 1800)

# Whatever the host's locale, the tests read tools' and Wine's texts in
# the C locale's English; LANGUAGE would still choose the tools' messages.
set(TEST_LOCALE LC_ALL=C.UTF-8 LANGUAGE=)

# What begins each line of the fault reporter's (tests/support/fault_report.cpp),
# said here alone: a compile definition, an environment variable of every
# test, and MINHATELA_FAULT_REGEX for the pass rules.
set(MINHATELA_FAULT_MARKER "[  FAULT   ]")
string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" MINHATELA_FAULT_REGEX
       "${MINHATELA_FAULT_MARKER}")

# Each GoogleTest program's result file, for scripts/lib/ctest_records.py,
# in the folder as Windows names it (under Wine, Z: is /).
set(GTEST_RESULTS ${PROJECT_BINARY_DIR}/Testing/gtest)
if(CMAKE_CROSSCOMPILING)
  string(PREPEND GTEST_RESULTS Z:)
endif()

# Stops the configure step at a keyword that a launch function does not
# know. cmake_parse_arguments (prefix ARG) leaves it unparsed, or takes it
# as a value of the keyword before it: ARGN names the keywords whose
# values are never words in capitals, as every keyword is.
function(reject_unknown_keywords call)
  set(unknown ${ARG_UNPARSED_ARGUMENTS})
  foreach(keyword IN LISTS ARGN)
    foreach(value IN LISTS ARG_${keyword})
      if(value MATCHES "^[A-Z][A-Z0-9]*(_[A-Z0-9]+)*$")
        list(APPEND unknown "${value} (taken as ${keyword}'s value)")
      endif()
    endforeach()
  endforeach()
  if(unknown)
    list(JOIN unknown ", " unknown)
    message(FATAL_ERROR "${call}: unknown keyword ${unknown}")
  endif()
endfunction()

#   add_project_test(NAME name COMMAND command... [options])
# registers a test; docs/testing.md ("Adding a test") says each keyword.
# BACKGROUND runs it at nice 15, below every test of every lane: the tests
# that time the sampling timer keep a processor beside it. EXIT_CODE with
# OUTPUT checks both, as CTest, given a pass pattern, ignores the exit code.
function(add_project_test)
  cmake_parse_arguments(ARG
    "WINDOWS_PROGRAM;GTEST;BACKGROUND;NO_SESSION;DESKTOP;NEEDS_LINUX" "NAME;TIMEOUT;WHY;EXIT_CODE;OUTPUT"
    "COMMAND;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  reject_unknown_keywords("add_project_test(NAME ${ARG_NAME})"
                          NAME TIMEOUT COMMAND LABELS ENVIRONMENT)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(environment ${TEST_LOCALE} "MINHATELA_FAULT_MARKER=${MINHATELA_FAULT_MARKER}"
      ${ARG_ENVIRONMENT})
  if(ARG_GTEST)
    list(APPEND environment GTEST_OUTPUT=xml:${GTEST_RESULTS}/${ARG_NAME}.xml)
  endif()
  list(POP_FRONT ARG_COMMAND program)
  set(launch)
  set(properties)
  if(MINHATELA_TEST_PLATFORM STREQUAL windows)
    if(ARG_NEEDS_LINUX)
      leave_out_test("${ARG_NAME} (${ARG_WHY})")
      return()
    endif()
    if(DEFINED ARG_EXIT_CODE)
      message(FATAL_ERROR "${ARG_NAME}: EXIT_CODE is for Wine sessions; on "
                          "windows, a crash is CTest's exception")
    endif()
    set(timeout ${ARG_TIMEOUT})
    if(ARG_DESKTOP)
      list(APPEND properties RESOURCE_LOCK desktop)
    endif()
    # A target's name stays first: CTest puts the emulator before its file.
    if(ARG_WINDOWS_PROGRAM AND NOT TARGET ${program} AND CMAKE_CROSSCOMPILING)
      set(launch ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
  else()
    math(EXPR timeout "${ARG_TIMEOUT} + 60")
    if(DEFINED ARG_EXIT_CODE)
      list(APPEND launch ${Python3_EXECUTABLE}
           ${PROJECT_SOURCE_DIR}/scripts/expect_exit.py
           ${ARG_EXIT_CODE} "${ARG_OUTPUT}")
    endif()
    if(ARG_BACKGROUND)
      list(APPEND launch nice -n 15)
    endif()
    if(ARG_NO_SESSION)
      list(APPEND launch timeout -k 10 ${ARG_TIMEOUT})
    else()
      list(APPEND launch ${WINE_SESSION} --headless --one-processor
           --timeout ${ARG_TIMEOUT}
           --logs ${PROJECT_BINARY_DIR}/Testing/wine-logs/${ARG_NAME})
      if(ARG_GTEST)
        list(APPEND launch --gtest)
      endif()
      list(APPEND launch ${PROJECT_BINARY_DIR}/sessions)
      list(APPEND properties FIXTURES_REQUIRED wine_session)
    endif()
    if(TARGET ${program})
      set(program $<TARGET_FILE:${program}>)
    endif()
    if(ARG_WINDOWS_PROGRAM)
      list(APPEND launch ${WINE_PROGRAM})
    endif()
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${launch} ${program} ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES
    TIMEOUT ${timeout}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "${environment}"
    ${properties} ${ARG_PROPERTIES})
  set_property(TEST ${ARG_NAME} APPEND PROPERTY FIXTURES_REQUIRED tree_built)
endfunction()
