# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Run by CPack on each ZIP it has made: a ZIP records every file's times
# (and the archiver adds the staging's change times), so they are all set
# to one moment, the commit's (SOURCE_DATE_EPOCH, which scripts/package.sh
# reads from git) or else, where there is none, 1980, the start of ZIP
# time. Debian's strip-nondeterminism does exactly that.
set(epoch $ENV{SOURCE_DATE_EPOCH})
if(epoch STREQUAL "")
  set(epoch 315532800)
endif()
find_program(STRIP_NONDETERMINISM strip-nondeterminism REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp ${epoch} ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
