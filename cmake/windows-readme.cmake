# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# The read-me for Windows users in each ZIP: plain text with Windows line
# endings, for Notepad, with no time and no path in it.
#   windows_readme(OUTPUT ZIP [SIGNED])
#       writes it from docs/windows-readme.txt.in for the ZIP of that name,
#       with MINHATELA_BITS and the variables of source_commit()
# Each Debian release builds its own bytes (its GCC and MinGW-w64 differ),
# so the read-me names the system that built them.
#   built_on(VARIABLE)   "Debian 13", or another system's name
function(built_on variable)
  cmake_host_system_information(RESULT os QUERY DISTRIB_INFO)
  set(name "the same system as this one")
  if(os_ID STREQUAL debian AND os_VERSION_ID)
    set(name "Debian ${os_VERSION_ID}")
  elseif(os_PRETTY_NAME)
    set(name "${os_PRETTY_NAME}")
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

  # The unsigned read-me's words do not depend on signing, nor then do the
  # unsigned ZIP's bytes.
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
  configure_file(${PROJECT_SOURCE_DIR}/docs/windows-readme.txt.in ${output}.lf @ONLY)
  file(READ ${output}.lf text)
  windows_text(${output} "${text}")
endfunction()

#   windows_text(OUTPUT TEXT): a text file of the ZIP, every line ending in
#   CR LF, written only when it changes, so that nothing rebuilds for nothing.
function(windows_text output text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${output}.new "${text}")
  configure_file(${output}.new ${output} COPYONLY)
endfunction()
