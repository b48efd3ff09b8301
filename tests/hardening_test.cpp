// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The overflow checks that the program's code is compiled with, seen at
// work in code built with the same flags: a write past a buffer that they
// can see ends the process in the runtime's failure routine, on its trap
// instruction, before the code goes on with a corrupted stack or object.
// Each overflow runs in a process of its own (a death test).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Sizes come through here, so that the compiler cannot see them coming
// and warn about (or fold away) the overflows below.
volatile size_t sizeSeen = 0;
size_t unknownToTheCompiler(size_t n) {
  sizeSeen = n;
  return sizeSeen;
}

// A byte-by-byte write into a buffer on the stack, through no checked
// function: only the stack canary can stop it, at the return.
__attribute__((noinline)) int writeOnTheStack(size_t n) {
  char buffer[16];
  volatile char *to = buffer;
  for (size_t i = 0; i < n; i++) {
    to[i] = 'x';
  }
  return to[0];
}

// A checked copy into a 16-byte block on the heap: the headers know its
// size, and the copy is refused before it is made.
__attribute__((noinline)) int copyIntoAHeapBlock(size_t n) {
  const std::string from(n, 'x');
  std::unique_ptr<char[]> block(new char[16]);
  std::memcpy(block.get(), from.data(), n);
  return block[0];
}

// A record whose first field is 16 bytes: a string copied into it that
// is longer stays inside the record, where only the field-sized check of
// _FORTIFY_SOURCE=2 sees it. Not on the stack: the canary cannot help.
struct Record {
  char name[16];
  char rest[48];
};
Record record;
__attribute__((noinline)) size_t copyIntoAField(size_t n) {
  const std::string from(n, 'x');
  // The unbounded copy is the point: the headers' check is its bound.
  std::strcpy(record.name, // NOLINT(clang-analyzer-security.insecureAPI.strcpy)
              from.c_str());
  return std::strlen(record.name);
}

const char kTrapped[] = "ended on the runtime's trap instruction";

// How the process is ending, printed for the death test to read: the
// runtime's failure routine ends it on a trap (ud2, 0F 0B), where a
// corrupted return would fault at some address or not end at all. Seen
// first, before the rig's own report of the fault ends the process with
// its code.
LONG WINAPI reportTheEnd(EXCEPTION_POINTERS *exception) {
  const EXCEPTION_RECORD &r = *exception->ExceptionRecord;
  const auto *at = static_cast<const unsigned char *>(r.ExceptionAddress);
  // An illegal instruction was fetched, so its bytes can be read.
  if (r.ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION && at[0] == 0x0f &&
      at[1] == 0x0b) {
    std::fprintf(stderr, "%s\n", kTrapped);
  } else {
    std::fprintf(stderr, "ended by exception %08lx at %p\n", r.ExceptionCode,
                 r.ExceptionAddress);
  }
  std::fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs an overflow in the death test's process; returning from it is the
// failure the checks are there to prevent.
template <typename Overflow> void overflowAndReturn(Overflow overflow) {
  AddVectoredExceptionHandler(1, reportTheEnd);
  const auto result = overflow();
  std::fprintf(stderr, "returned %lu\n", static_cast<unsigned long>(result));
  std::exit(0);
}

::testing::ExitedWithCode trapped() {
  return ::testing::ExitedWithCode(
      static_cast<int>(STATUS_ILLEGAL_INSTRUCTION));
}

TEST(StackCanary, LetsAWriteThatFitsReturn) {
  EXPECT_EQ(writeOnTheStack(unknownToTheCompiler(16)), 'x');
}

TEST(StackCanaryDeathTest, EndsTheProcessOnAWritePastTheBuffer) {
  EXPECT_EXIT(overflowAndReturn(
                  [] { return writeOnTheStack(unknownToTheCompiler(64)); }),
              trapped(), kTrapped);
}

TEST(CheckedCopies, LetCopiesThatFitReturn) {
  EXPECT_EQ(copyIntoAHeapBlock(unknownToTheCompiler(16)), 'x');
  EXPECT_EQ(copyIntoAField(unknownToTheCompiler(15)), 15u);
}

TEST(CheckedCopiesDeathTest, EndTheProcessOnACopyPastABlock) {
  EXPECT_EXIT(overflowAndReturn(
                  [] { return copyIntoAHeapBlock(unknownToTheCompiler(64)); }),
              trapped(), kTrapped);
}

TEST(CheckedCopiesDeathTest, EndTheProcessOnACopyPastAField) {
#ifdef __clang__
  // Clang 14 sizes a field through these headers' inline wrappers as the
  // rest of its whole object, so only the whole-object check is there.
  GTEST_SKIP() << "no field-sized checks with Clang";
#endif
  EXPECT_EXIT(overflowAndReturn(
                  [] { return copyIntoAField(unknownToTheCompiler(40)); }),
              trapped(), kTrapped);
}

} // namespace
