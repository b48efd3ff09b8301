# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Which commit the sources are, for the download's name and read-me:
#   - the source folder is the top of a git checkout: its HEAD, marked
#     "-dirty" when the tree differs from it in any file (untracked ones
#     included);
#   - else the first line of the file COMMIT at the top of the sources,
#     which scripts/copy-sources.sh writes into the copies it makes (a
#     source archive can carry one the same way): a full commit id, maybe
#     with "-dirty";
#   - else unknown.
# Read at configure time, which scripts/package.sh runs every time.
# source_commit() sets, in its caller's scope:
#   MINHATELA_COMMIT        the full commit id, or "unknown"
#   MINHATELA_COMMIT_DIRTY  TRUE when the sources differ from that commit
#   MINHATELA_COMMIT_LABEL  what the ZIPs' names carry: the id's first 7
#                           digits, with "-dirty" where so, or "unknown"
function(source_commit)
  set(MINHATELA_COMMIT unknown)
  set(MINHATELA_COMMIT_DIRTY FALSE)
  set(description)

  find_package(Git QUIET)
  if(GIT_FOUND)
    # Only the sources' own checkout counts: a copy inside another checkout
    # (the rig makes its copies in build/) is not its HEAD.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" sources)
    endif()
    if(NOT failed AND top STREQUAL sources)
      execute_process(
        COMMAND ${GIT_EXECUTABLE} rev-parse --verify HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
      execute_process(
        COMMAND ${GIT_EXECUTABLE} status --porcelain
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status_failed ERROR_QUIET)
      if(NOT failed AND NOT status_failed)
        set(description ${head})
        if(NOT changes STREQUAL "")
          string(APPEND description -dirty)
        endif()
      endif()
    endif()
  endif()
  if(NOT description AND EXISTS ${PROJECT_SOURCE_DIR}/COMMIT)
    file(STRINGS ${PROJECT_SOURCE_DIR}/COMMIT description LIMIT_COUNT 1)
  endif()

  # A full id: 40 hexadecimal digits (64 in a SHA-256 repository).
  set(id)
  if(description MATCHES "^([0-9a-f]+)(-dirty)?$")
    set(id ${CMAKE_MATCH_1})
    set(dirty ${CMAKE_MATCH_2})
    string(LENGTH "${id}" digits)
    if(NOT digits EQUAL 40 AND NOT digits EQUAL 64)
      set(id)
    endif()
  endif()
  if(id)
    set(MINHATELA_COMMIT ${id})
    string(SUBSTRING ${id} 0 7 MINHATELA_COMMIT_LABEL)
    if(dirty)
      set(MINHATELA_COMMIT_DIRTY TRUE)
      string(APPEND MINHATELA_COMMIT_LABEL -dirty)
    endif()
  else()
    if(description)
      message(WARNING "Not a commit id: \"${description}\"")
    endif()
    set(MINHATELA_COMMIT_LABEL unknown)
  endif()
  set(MINHATELA_COMMIT ${MINHATELA_COMMIT} PARENT_SCOPE)
  set(MINHATELA_COMMIT_DIRTY ${MINHATELA_COMMIT_DIRTY} PARENT_SCOPE)
  set(MINHATELA_COMMIT_LABEL ${MINHATELA_COMMIT_LABEL} PARENT_SCOPE)
endfunction()
