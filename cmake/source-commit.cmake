# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Which commit the sources are, for the download's name and read-me: the
# HEAD of the checkout whose top they are ("-dirty" when any file differs
# from it, untracked ones too), else the first line of their file COMMIT
# (which scripts/copy-sources.sh writes, or a source archive carries),
# else unknown. source_commit() sets MINHATELA_COMMIT (the full id, or
# "unknown"), MINHATELA_COMMIT_DIRTY (TRUE for "-dirty") and
# MINHATELA_COMMIT_LABEL, which the ZIPs' names carry: the id's first 7
# digits, with "-dirty" where so, or "unknown".
function(source_commit)
  set(description)
  find_package(Git QUIET)
  # Only the sources' own checkout counts: a copy inside another checkout
  # (the rig makes its copies in build/) is not its HEAD.
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    # Git's format for scripts: HEAD's id in a header, a line per change.
    execute_process(
      COMMAND ${GIT_EXECUTABLE} status --porcelain=v2 --branch
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE status RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND status MATCHES "# branch\\.oid ([0-9a-f]+)\n")
      set(description ${CMAKE_MATCH_1})
      if(status MATCHES "(^|\n)[^#]")
        string(APPEND description -dirty)
      endif()
    endif()
  endif()
  if(NOT description AND EXISTS ${PROJECT_SOURCE_DIR}/COMMIT)
    file(STRINGS ${PROJECT_SOURCE_DIR}/COMMIT description LIMIT_COUNT 1)
  endif()

  # A full id: 40 hexadecimal digits (64 in a SHA-256 repository).
  string(REPEAT "[0-9a-f]" 40 sha1)
  string(REPEAT "[0-9a-f]" 64 sha256)
  set(MINHATELA_COMMIT unknown)
  set(MINHATELA_COMMIT_DIRTY FALSE)
  set(MINHATELA_COMMIT_LABEL unknown)
  if(description MATCHES "^(${sha1}|${sha256})(-dirty)?$")
    set(MINHATELA_COMMIT ${CMAKE_MATCH_1})
    string(SUBSTRING ${MINHATELA_COMMIT} 0 7 MINHATELA_COMMIT_LABEL)
    if(CMAKE_MATCH_2)
      set(MINHATELA_COMMIT_DIRTY TRUE)
      string(APPEND MINHATELA_COMMIT_LABEL -dirty)
    endif()
  elseif(description)
    message(WARNING "Not a commit id: \"${description}\"")
  endif()
  return(PROPAGATE MINHATELA_COMMIT MINHATELA_COMMIT_DIRTY
         MINHATELA_COMMIT_LABEL)
endfunction()
