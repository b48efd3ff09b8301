# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

# Run by CPack for the signed ZIP, once it has staged the unsigned one's
# files: the signed executable and the signed ZIP's read-me replace them.
set(executable PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(text PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(files MinhaTela.exe README.txt)
set(kinds executable text)
foreach(file kind IN ZIP_LISTS files kinds)
  set(signed ${MINHATELA_SIGNED_DIR}/${file})
  if(NOT EXISTS ${signed})
    message(FATAL_ERROR "No ${signed}: the signed ZIP is made by "
                        "scripts/package.sh --sign")
  endif()
  file(COPY_FILE ${signed} ${CPACK_TEMPORARY_DIRECTORY}/${file})
  file(CHMOD ${CPACK_TEMPORARY_DIRECTORY}/${file} ${${kind}})
endforeach()
