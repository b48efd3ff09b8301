// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Not a test of the program: a GoogleTest process that misbehaves as it is
// asked to, so that the rig's own test can show each misbehaviour counted
// as a failure.
//   RIG_AT_EXIT=exit           exits with 3 after the passing summary
//   RIG_AT_EXIT=exit139        exits with 139 after it, the code that a
//                              signal's end has under bash
//   RIG_AT_EXIT=crash          crashes in an exit-time destructor, as the
//                              controller's would if it failed
//   --gtest_filter=Rig.ExitsHalfWay   exits with 0 before any summary
//   --gtest_filter=Rig.Hangs   never ends
//   --gtest_filter=Rig.FaultsInAPaint, Rig.FaultsInATimerTick,
//   Rig.FaultsInACommand   its window procedure faults there, as RIG_FAULT
//                              says: null_write, trap, divide, recursion or
//                              runtime_null (a null pointer handed to the C
//                              runtime, which faults in its DLL)
//   --gtest_filter=Rig.LeavesThePlatformItsOwnFault   a fault that the
//                              platform makes and handles, on a thread with
//                              no frame of the program's, and passes
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read through volatile variables, so that no compiler sees the fault coming.
volatile int zero = 0;
volatile int numerator = 1;
volatile int *volatile nowhere = nullptr;
const char *volatile noText = nullptr;

// Deeper until the stack is gone (no depth is below zero).
int recurse(int depth) { // NOLINT(misc-no-recursion): the point
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return depth < zero ? 0 : recurse(depth + 1) + frame[0];
}

// The fault that RIG_FAULT names.
void fault() {
  const char *what = std::getenv("RIG_FAULT");
  what = what != nullptr ? what : "";
  if (std::strcmp(what, "null_write") == 0) {
    // The crash is the point.
    *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference)
  } else if (std::strcmp(what, "trap") == 0) {
    __builtin_trap();
  } else if (std::strcmp(what, "divide") == 0) {
    std::printf("%d\n", numerator / zero);
  } else if (std::strcmp(what, "recursion") == 0) {
    std::printf("%d\n", recurse(0));
  } else if (std::strcmp(what, "runtime_null") == 0) {
    std::printf("%u\n", static_cast<unsigned>(std::strlen(noText)));
  }
}

const int kButton = 100;
const UINT_PTR kTimer = 1;
UINT faultsOn = 0; // the message whose handling faults

LRESULT CALLBACK procedure(HWND window, UINT msg, WPARAM wParam,
                           LPARAM lParam) {
  if (msg == faultsOn) {
    fault();
  }
  return DefWindowProcA(window, msg, wParam, lParam);
}

// A window whose procedure faults on one message, as the program's own
// dialog procedure would; the platform's message loop runs it, as the
// program's does, for up to a minute.
void run_a_window_that_faults_on(UINT msg) {
  faultsOn = msg;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "RigFaults";
  ASSERT_NE(RegisterClassA(&windowClass), 0);
  HWND window =
      CreateWindowA("RigFaults", "Rig", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                    200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, static_cast<HWND>(nullptr));
  HWND button = CreateWindowA("BUTTON", "Click", WS_CHILD | WS_VISIBLE, 0, 0,
                              80, 30, window, reinterpret_cast<HMENU>(kButton),
                              windowClass.hInstance, nullptr);
  if (msg == WM_TIMER) {
    SetTimer(window, kTimer, 10, nullptr);
  } else if (msg == WM_COMMAND) {
    // As a click does: the button tells its parent.
    SendMessageA(button, BM_CLICK, 0, 0);
  }
  InvalidateRect(window, nullptr, FALSE);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 60000) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  DestroyWindow(window);
  ADD_FAILURE() << "the fault went unnoticed for a minute";
}

TEST(Rig, FaultsInAPaint) { run_a_window_that_faults_on(WM_PAINT); }
TEST(Rig, FaultsInATimerTick) { run_a_window_that_faults_on(WM_TIMER); }
TEST(Rig, FaultsInACommand) { run_a_window_that_faults_on(WM_COMMAND); }

struct AtExit {
  // Out of line, as the controller's is.
  __attribute__((noinline)) ~AtExit() {
    const char *what = std::getenv("RIG_AT_EXIT");
    // Ended at once, as TerminateProcess does, with no second pass through
    // the exit processing under way (ExitProcess, exit()), in which Wine
    // has been seen to die of a SIGSEGV now and then.
    if (what != nullptr && std::strcmp(what, "exit") == 0) {
      TerminateProcess(GetCurrentProcess(), 3);
    }
    if (what != nullptr && std::strcmp(what, "exit139") == 0) {
      TerminateProcess(GetCurrentProcess(), 139);
    }
    if (what != nullptr && std::strcmp(what, "crash") == 0) {
      // The crash is the point.
      *nowhere = 1; // NOLINT(clang-analyzer-core.NullDereference)
    }
  }
};

TEST(Rig, Passes) {
  // Built on first use and destroyed by the runtime's exit processing, as
  // the controller is.
  static AtExit atExit;
  SUCCEED();
}

TEST(Rig, ExitsHalfWay) { std::_Exit(0); }

TEST(Rig, LeavesThePlatformItsOwnFault) {
  // lstrlenA catches the fault of reading a bad pointer and returns 0; as a
  // thread's start, it runs on a stack that holds no frame of the program's.
  HANDLE thread = CreateThread(
      nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(&lstrlenA),
      reinterpret_cast<void *>(1), 0, nullptr);
  ASSERT_NE(thread, static_cast<HANDLE>(nullptr));
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD length = STILL_ACTIVE;
  GetExitCodeThread(thread, &length);
  CloseHandle(thread);
  EXPECT_EQ(length, 0U);
}

TEST(Rig, Hangs) { Sleep(INFINITE); }

} // namespace
