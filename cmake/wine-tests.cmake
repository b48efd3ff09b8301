# How every test is launched: the one place that says it.
#
# Cross-compiled, each test runs on Linux in a Wine session of its own
# (scripts/wine-session.sh): a copy of the checkout's Wine prefix, a virtual
# display and a server of its own, all stopped when the test ends. So tests
# run side by side, and no test's window can cover another's. The session
# stops the test at its TIMEOUT itself, a minute before CTest would kill it
# outright, so that its own clean-up always runs.
#
# Tests are registered only where they are cross-compiled: they need Wine,
# X11 and Linux's process information.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(WINE_PROGRAM wine)
if(NOT WINE_PROGRAM)
  message(FATAL_ERROR "The tests run under Wine, which was not found "
                      "(scripts/setup.sh installs it).")
endif()
set(WINE_SESSION ${PROJECT_SOURCE_DIR}/scripts/wine-session.sh)
# The black-box suite and the benchmark are Python on the Linux side.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Readies the checkout's prefix before any session copies it, and ends
# what a killed session left once the tests are done.
add_test(NAME wine_prefix COMMAND ${WINE_SESSION} --prepare)
add_test(NAME wine_sessions_reaped
         COMMAND ${WINE_SESSION} --reap ${PROJECT_BINARY_DIR}/sessions)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_session
                                            TIMEOUT 600)
set_tests_properties(wine_sessions_reaped PROPERTIES
                     FIXTURES_CLEANUP wine_session TIMEOUT 120)

# GoogleTest's own summary, for tests whose process must also exit with 0:
# one that dies half-way (a smashed stack can end it with 0 under Wine)
# prints none.
set(GTEST_PASSED "\\[  PASSED  \\] [0-9]+ tests?\\.")

#   add_project_test(NAME name COMMAND command... [options])
#     WINDOWS      the command is a Windows program (a target or a path):
#                  it runs under Wine
#     NO_SESSION   it needs no Wine: it runs as it is, stopped at its time
#                  by `timeout`
#     GTEST        it is a GoogleTest program: it passes when its process
#                  exits with 0 and its summary says it passed
#     BACKGROUND   long work, at a low priority, so that the tests that time
#                  the sampling timer beside it keep a processor
#     TIMEOUT s    the test's time (default 300)
#     LABELS, ENVIRONMENT, PROPERTIES   as set_tests_properties has them
function(add_project_test)
  cmake_parse_arguments(ARG "WINDOWS;GTEST;BACKGROUND;NO_SESSION" "NAME;TIMEOUT"
                        "COMMAND;LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(launch)
  if(ARG_BACKGROUND)
    set(launch nice -n 15)
  endif()
  set(properties)
  if(ARG_NO_SESSION)
    list(APPEND launch timeout -k 10 ${ARG_TIMEOUT})
  else()
    list(APPEND launch ${WINE_SESSION} --headless --one-processor
         --timeout ${ARG_TIMEOUT}
         --logs ${PROJECT_BINARY_DIR}/Testing/wine-logs/${ARG_NAME})
    if(ARG_GTEST)
      list(APPEND launch --expect "${GTEST_PASSED}")
      set(properties FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
    endif()
    list(APPEND launch ${PROJECT_BINARY_DIR}/sessions)
    list(APPEND properties FIXTURES_REQUIRED wine_session)
  endif()
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  if(ARG_WINDOWS)
    list(APPEND launch ${WINE_PROGRAM})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${launch} ${program} ${ARG_COMMAND})
  math(EXPR ctest_timeout "${ARG_TIMEOUT} + 60")
  set_tests_properties(${ARG_NAME} PROPERTIES
    TIMEOUT ${ctest_timeout}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "${ARG_ENVIRONMENT}"
    ${properties} ${ARG_PROPERTIES})
endfunction()
