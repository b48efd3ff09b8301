// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Not a test of the program: a test process that crashes, to show that the
// test rig reports a crash at once, with a backtrace, instead of hanging on
// Wine's crash dialog.
#include <gtest/gtest.h>

TEST(Rig, ACrashingTest) {
  volatile int *nowhere = nullptr;
  // The crash is the point.
  *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference)
}
