# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# 32-bit Windows (PE32) built with Clang, a second compiler beside the GCC
# product build, on the same MinGW-w64 headers and GCC's C++ library.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLET})

# Clang finds the MinGW-w64 headers but not GCC's C++ headers: those of
# the posix-threads GCC, which the GCC build uses, as that GCC lists them.
execute_process(
  COMMAND ${MINGW_TRIPLET}-g++-posix -xc++ -E -v -
  INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE gcc_search
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "search starts here:\n(.*)End of search list" _ "${gcc_search}")
string(REGEX MATCHALL "[^ \n]+/include/c\\+\\+[^ \n]*" gcc_cxx_includes "${CMAKE_MATCH_1}")
list(TRANSFORM gcc_cxx_includes PREPEND "-isystem ")
list(JOIN gcc_cxx_includes " " gcc_cxx_includes)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ ${gcc_cxx_includes}")

# Linked by GNU ld, which clang drives for this target (lld 14 cannot link
# GCC's static archives), with GCC's libraries. -pthread puts winpthread
# after libstdc++, which needs it.
execute_process(
  COMMAND ${MINGW_TRIPLET}-g++-posix -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(gcc_libraries ${libgcc} DIRECTORY)
# The C++ flags reach the link line too, where -nostdinc++ means nothing.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-L${gcc_libraries} -pthread -Wno-unused-command-line-argument")
