# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Run by CPack on each ZIP it has made: every file time a ZIP records (the
# archiver adds the staging's change times) becomes the commit's
# (SOURCE_DATE_EPOCH, from scripts/package.sh) or else 1980, ZIP's first.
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
