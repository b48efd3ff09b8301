# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Run by CPack on each ZIP it has made: a ZIP records every file's times
# (and the archiver adds the staging's change times), so they are all set
# to one moment, the commit's (SOURCE_DATE_EPOCH) or else 1980, the start
# of ZIP time. Debian's strip-nondeterminism does exactly that.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
  set(epoch 315532800)
endif()
find_program(STRIP_NONDETERMINISM strip-nondeterminism REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp ${epoch} ${package}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
