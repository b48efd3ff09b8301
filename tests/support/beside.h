// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Finding the programs that the build puts beside each test.
#ifndef MINHATELA_TESTS_BESIDE_H
#define MINHATELA_TESTS_BESIDE_H

#include <windows.h>

#include <string>

// The full path of `name` in the folder that holds this test's executable.
inline std::string beside_this_test(const char *name) {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(NULL, path, MAX_PATH);
  std::string folder(path);
  folder.erase(folder.find_last_of("\\/") + 1);
  return folder + name;
}

const char kProgram[] = "MinhaTela.exe";

#endif
