# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# How every test is launched: the one place that says it.
#
# MINHATELA_TEST_PLATFORM chooses it; the tests are registered by the same
# code in both:
#
#   wine     (the default when cross-compiling from Linux) each test runs
#            in a Wine session of its own (scripts/wine-session.sh): a copy
#            of the checkout's Wine prefix, a virtual display and a server
#            of its own, in a PID namespace that the kernel ends with the
#            test. So tests run side by side, and no test's window can cover
#            another's. The session stops the test at its TIMEOUT itself, a
#            minute before CTest would kill it outright, so that its own
#            clean-up always runs. The session ends as its command did, by
#            its exit code or its signal, which CTest records.
#   windows  (the default on Windows) as on one Windows desktop: the
#            command is the test program itself, run where CTest runs, and
#            the tests that show windows take turns on the desktop. Cross-
#            compiled, the only launcher is CMAKE_CROSSCOMPILING_EMULATOR
#            (plain wine), inside a Wine session that the caller started
#            for the whole CTest run (scripts/test.sh --windows-on-wine). What
#            needs Linux is left out, and named once at configure time.
if(CMAKE_CROSSCOMPILING)
  set(default_platform wine)
elseif(WIN32)
  set(default_platform windows)
else()
  set(default_platform)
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

# Tests left out here, as "name (why)", for the one message that names them.
set_property(GLOBAL PROPERTY MINHATELA_LEFT_OUT_TESTS)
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

if(MINHATELA_TEST_PLATFORM STREQUAL wine)
  # Readies the checkout's prefix before any session copies it.
  add_test(NAME wine_prefix COMMAND ${WINE_SESSION} --prepare)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_session
                                              TIMEOUT 600)
else()
  leave_out_test("wine_prefix (Wine sessions of their own)")
endif()

# Every test runs what the sources build now: CTest builds the tree
# first, which costs nothing where nothing changed, so that one test run
# alone (ctest --preset PRESET -R NAME) never tests stale bytes.
cmake_host_system_information(RESULT build_jobs QUERY NUMBER_OF_LOGICAL_CORES)
add_test(NAME tree_built COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR}
                                 --config $<CONFIG> --parallel ${build_jobs})
set_tests_properties(tree_built PROPERTIES FIXTURES_SETUP tree_built
                                           TIMEOUT 1800)

# The locale every test runs in, whatever the host's: the tests read tools'
# and Wine's texts as the C locale writes them, and Wine then speaks
# English (a case of the black-box suite sets Brazilian Portuguese itself).
# LANGUAGE would still choose the tools' messages.
set(TEST_LOCALE LC_ALL=C.UTF-8 LANGUAGE=)

# What begins each line of the fault reporter's (tests/support/fault_report.cpp),
# said here alone: the programs that link the reporter take it as a compile
# definition, every test finds it in its environment, and the pass rules
# match it as MINHATELA_FAULT_REGEX.
set(MINHATELA_FAULT_MARKER "[  FAULT   ]")
string(REGEX REPLACE "([][.*+?^$()|\\])" "\\\\\\1" MINHATELA_FAULT_REGEX
       "${MINHATELA_FAULT_MARKER}")

# Where each GoogleTest program writes its result file, as Windows names
# the folder (under Wine, Z: is /): the test command's runner reads it
# (scripts/lib/ctest_records.py).
if(CMAKE_CROSSCOMPILING)
  set(GTEST_RESULTS Z:${PROJECT_BINARY_DIR}/Testing/gtest)
else()
  set(GTEST_RESULTS ${PROJECT_BINARY_DIR}/Testing/gtest)
endif()

# Stops the configure step at a keyword that a launch function does not
# know, naming it. cmake_parse_arguments (called with the prefix ARG)
# leaves one unparsed, where it would be dropped, or takes it as a value
# of the keyword before it: an argument of the command, a label. ARGN
# names the keywords whose values are never words in capitals, as every
# keyword is.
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
#     WINDOWS_PROGRAM  the command is a Windows program (a target or a path):
#                  it runs under Wine where it is cross-compiled
#     NO_SESSION   it needs no Wine: it runs as it is, stopped at its time
#                  by `timeout` (on windows, by CTest)
#     GTEST        it is a GoogleTest program: it passes when its process
#                  exits with 0 (and, in a Wine session, its run reached its
#                  end); it writes its result file in GTEST_RESULTS
#     DESKTOP      it shows windows: on windows, it has the desktop to
#                  itself while it runs
#     NEEDS_LINUX  it needs Linux (X input, /proc, Wine sessions): left out
#                  on windows, with WHY saying what it needs
#     BACKGROUND   long work, at the lowest priority (nice 15), below every
#                  test of every lane: the tests that time the sampling
#                  timer, in each tree, keep a processor beside it (on
#                  windows, where the tests that show windows take turns,
#                  no test times the timer beside it)
#     TIMEOUT s    the test's time (default 300)
#     EXIT_CODE n, OUTPUT regex   (wine) it passes only when it exits with n
#                  and its output matches regex, both: CTest, given a
#                  PASS_REGULAR_EXPRESSION, would ignore the exit code
#     LABELS, ENVIRONMENT, PROPERTIES   as set_tests_properties has them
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
  if(MINHATELA_TEST_PLATFORM STREQUAL windows)
    if(ARG_NEEDS_LINUX)
      leave_out_test("${ARG_NAME} (${ARG_WHY})")
      return()
    endif()
    if(DEFINED ARG_EXIT_CODE)
      message(FATAL_ERROR "${ARG_NAME}: EXIT_CODE is for Wine sessions; on "
                          "windows, a crash is CTest's exception")
    endif()
    # A target's name, not its file: CTest puts the emulator before it.
    set(properties TIMEOUT ${ARG_TIMEOUT})
    if(ARG_DESKTOP)
      list(APPEND properties RESOURCE_LOCK desktop)
    endif()
    list(POP_FRONT ARG_COMMAND program)
    if(ARG_WINDOWS_PROGRAM AND NOT TARGET ${program} AND CMAKE_CROSSCOMPILING)
      set(program ${CMAKE_CROSSCOMPILING_EMULATOR} ${program})
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${program} ${ARG_COMMAND})
    set_tests_properties(${ARG_NAME} PROPERTIES
      LABELS "${ARG_LABELS}"
      ENVIRONMENT "${environment}"
      ${properties} ${ARG_PROPERTIES})
    set_property(TEST ${ARG_NAME} APPEND PROPERTY FIXTURES_REQUIRED tree_built)
    return()
  endif()

  set(launch)
  if(ARG_BACKGROUND)
    set(launch nice -n 15)
  endif()
  if(DEFINED ARG_EXIT_CODE)
    list(PREPEND launch ${Python3_EXECUTABLE}
         ${PROJECT_SOURCE_DIR}/scripts/expect_exit.py
         ${ARG_EXIT_CODE} "${ARG_OUTPUT}")
  endif()
  set(properties)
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
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  if(ARG_WINDOWS_PROGRAM)
    list(APPEND launch ${WINE_PROGRAM})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${launch} ${program} ${ARG_COMMAND})
  math(EXPR ctest_timeout "${ARG_TIMEOUT} + 60")
  set_tests_properties(${ARG_NAME} PROPERTIES
    TIMEOUT ${ctest_timeout}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "${environment}"
    ${properties} ${ARG_PROPERTIES})
  set_property(TEST ${ARG_NAME} APPEND PROPERTY FIXTURES_REQUIRED tree_built)
endfunction()
