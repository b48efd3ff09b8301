# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# The read-me for Windows users that each ZIP holds, README.txt: plain
# text with Windows line endings, so that Notepad shows its lines. It names
# the commit the ZIP is built from and the command that builds the same
# bytes again, or says why no command can. No time and no path in it.
# The signed ZIP's (scripts/package.sh --sign) also says how to check the
# executable's signature on Windows, and how to get back from it the
# executable that a command builds again.
#   windows_readme(OUTPUT ZIP [SIGNED])
#       writes it from docs/windows-readme.txt.in for the ZIP of that name,
#       with MINHATELA_BITS and the variables of source_commit()
#       (cmake/source-commit.cmake)
# The system whose compilers build the download, as the read-me names it:
# each Debian release builds its own bytes (its GCC and MinGW-w64 differ),
# so a command builds the same ones again only on the same release.
#   built_on(VARIABLE)   "Debian 13", or another system's name
function(built_on variable)
  set(name "the same system as this one")
  if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release id REGEX "^ID=")
    file(STRINGS /etc/os-release version REGEX "^VERSION_ID=")
    file(STRINGS /etc/os-release pretty REGEX "^PRETTY_NAME=")
    string(REGEX REPLACE "^[A-Z_]+=\"?([^\"]*)\"?$" "\\1" id "${id}")
    string(REGEX REPLACE "^[A-Z_]+=\"?([^\"]*)\"?$" "\\1" version "${version}")
    string(REGEX REPLACE "^[A-Z_]+=\"?([^\"]*)\"?$" "\\1" pretty "${pretty}")
    if(id STREQUAL debian AND version)
      set(name "Debian ${version}")
    elseif(pretty)
      set(name "${pretty}")
    endif()
  endif()
  set(${variable} "${name}" PARENT_SCOPE)
endfunction()

function(windows_readme output zip)
  cmake_parse_arguments(ARG SIGNED "" "" ${ARGN})
  built_on(MINHATELA_BUILT_ON)
  set(MINHATELA_ZIP ${zip})
  # The ZIP's top folder, which "Extract All" puts in a folder of its name.
  string(REGEX REPLACE "\\.zip$" "" MINHATELA_FOLDER "${zip}")
  set(MINHATELA_TITLE
      "Minha Tela ${PROJECT_VERSION} for Windows (${MINHATELA_BITS}-bit)")
  string(LENGTH "${MINHATELA_TITLE}" length)
  string(REPEAT "=" ${length} MINHATELA_TITLE_RULE)

  # A committed source's note: what builds its bytes again, and where.
  set(rebuilt_by [=[
Built from commit
  @MINHATELA_COMMIT@
of Minha Tela's sources, on @MINHATELA_BUILT_ON@, reproducibly: on that
release (another one's compilers build other bytes), in a git checkout
of that commit, the one command

  scripts/package.sh

]=])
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
  elseif(NOT ARG_SIGNED)
    string(CONCAT note "${rebuilt_by}" [=[
builds this ZIP and the other one again, byte for byte, and prints the
commit and the two ZIPs' SHA-256 sums, to compare with the download's.
(It installs the cross compilers it needs from Debian's packages.)]=])
  else()
    string(CONCAT note "${rebuilt_by}" [=[
builds the unsigned ZIPs again, byte for byte, and prints the commit and
the SHA-256 sums of the two ZIPs and of the MinhaTela.exe in each. (It
installs the cross compilers it needs from Debian's packages.) The
signature holds the moment of signing, and is not made again; removed,
as Debian's osslsigncode does it,

  osslsigncode remove-signature -in MinhaTela.exe -out unsigned.exe

it leaves the unsigned MinhaTela.exe, byte for byte: unsigned.exe's sum
is the one to compare.]=])
  endif()
  string(CONFIGURE "${note}" MINHATELA_SOURCE_NOTE @ONLY)

  # What it says of a signature. The unsigned read-me's words are the same
  # with or without signing in the sources (its check is the empty line of
  # its placeholder): the unsigned ZIP's bytes do not depend on it.
  if(ARG_SIGNED)
    set(MINHATELA_SIGNATURE_NOTE [=[
MinhaTela.exe is signed (Authenticode; "Checking the download" below
says how to check it), so Windows names its publisher when it asks
before the first start. Windows' SmartScreen may still warn ("Windows
protected your PC") while the certificate is new to it: "More info"
shows the publisher, and "Run anyway" starts the program.]=])
    set(MINHATELA_SIGNATURE_CHECK [=[

Then check the signature of MinhaTela.exe, once unzipped. In Explorer:
right-click it, "Properties", the "Digital Signatures" tab; select the
signer and press "Details": it must say "This digital signature is OK",
and name the publisher. Or in PowerShell, in the program's folder:

  Get-AuthenticodeSignature .\MinhaTela.exe | Format-List

Status must be Valid: the file is as it was signed, by a certificate
that Windows trusts. SignerCertificate names the publisher, and
TimeStamperCertificate the authority that dated the signature.
]=])
  else()
    set(MINHATELA_SIGNATURE_NOTE [=[
The program is not signed, so Windows may warn before its first start
("Windows protected your PC"); "More info", then "Run anyway" starts it.]=])
    set(MINHATELA_SIGNATURE_CHECK "")
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt.in text)
  string(CONFIGURE "${text}" text @ONLY)
  windows_text(${output} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/docs/windows-readme.txt.in)
endfunction()

# A text file of the ZIP, every line ending in CR LF, written only when it
# changes, so that nothing rebuilds for nothing.
#   windows_text(OUTPUT TEXT)
function(windows_text output text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${output}.new "${text}")
  configure_file(${output}.new ${output} COPYONLY)
endfunction()
