# The read-me for Windows users that each ZIP holds, README.txt: plain
# text with Windows line endings, so that Notepad shows its lines. It names
# the commit the ZIP is built from and the command that builds the same
# bytes again, or says why no command can. No time and no path in it.
#   windows_readme(OUTPUT)  writes it from docs/windows-readme.txt.in, with
#                           MINHATELA_BITS, MINHATELA_ZIP and the variables
#                           of source_commit() (cmake/source-commit.cmake)
function(windows_readme output)
  set(MINHATELA_TITLE
      "Minha Tela ${PROJECT_VERSION} for Windows (${MINHATELA_BITS}-bit)")
  string(LENGTH "${MINHATELA_TITLE}" length)
  string(REPEAT "=" ${length} MINHATELA_TITLE_RULE)

  if(MINHATELA_COMMIT STREQUAL unknown)
    set(note [=[
Built from sources whose commit is unknown: they were neither a git
checkout nor marked with one (the "unknown" in the ZIP's name). Nothing
here tells how to build these bytes again.]=])
  elseif(MINHATELA_COMMIT_DIRTY)
    set(note [=[
Built from the sources of commit
  @MINHATELA_COMMIT@
with changes that were never committed (the "dirty" in the ZIP's name).
No commit holds those sources, so no command builds these bytes again
from one.]=])
  else()
    set(note [=[
Built from commit
  @MINHATELA_COMMIT@
of Minha Tela's sources, reproducibly: on Debian 12, in a git checkout
of that commit, the one command

  scripts/package.sh

builds this ZIP and the other one again, byte for byte, and prints the
commit and the two ZIPs' SHA-256 sums, to compare with the download's.
(It installs the cross compilers it needs from Debian's packages.)]=])
  endif()
  string(CONFIGURE "${note}" MINHATELA_SOURCE_NOTE @ONLY)
  file(READ ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt.in text)
  string(CONFIGURE "${text}" text @ONLY)
  # Every line, those of the note too, ends in CR LF.
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  # Written only when it changes, so that nothing rebuilds for nothing.
  file(WRITE ${output}.new "${text}")
  configure_file(${output}.new ${output} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt.in)
endfunction()
