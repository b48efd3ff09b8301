// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Linked with --wrap=abort in the checked build: a failed library check
// (libstdc++'s assertions end in abort()) ends the process as the
// undefined-behaviour checks do, at a trap instruction, which Wine reports
// as a crash with its backtrace. The runtime's abort would print a line and
// exit with code 3, which tells no one where.

// The linker's name for the wrapped function is fixed.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" [[noreturn]] void __wrap_abort() { __builtin_trap(); }
