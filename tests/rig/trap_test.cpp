// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Not a test of the program: faults that a release build runs through
// without a sign, for the checked build to trap on. The fault to make is
// named on the command line; its operands are read from volatile variables,
// so that no compiler sees it coming.
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int vector_read_past_end(int length) {
  std::vector<int> values(static_cast<size_t>(length), 1);
  // One past the end: libstdc++'s assertions check the index.
  return values[static_cast<size_t>(length)];
}

int signed_overflow(int largest) {
  // A signed overflow: the undefined-behaviour checks see it.
  return largest + 1;
}

} // namespace

int main(int argc, char **argv) {
  volatile int many = 3;
  volatile int largest = INT_MAX;
  if (argc == 2 && std::strcmp(argv[1], "vector_read_past_end") == 0) {
    std::printf("read %d\n", vector_read_past_end(many));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "signed_overflow") == 0) {
    std::printf("got %d\n", signed_overflow(largest));
    return 0;
  }
  std::fprintf(stderr,
               "usage: trap_test vector_read_past_end|signed_overflow\n");
  return 2;
}
