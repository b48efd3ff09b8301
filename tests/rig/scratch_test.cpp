// Not a test of the program: a GoogleTest process that misbehaves as it is
// asked to, so that the rig's own test can show each misbehaviour counted
// as a failure.
//   RIG_AT_EXIT=exit           exits with 3 after the passing summary
//   RIG_AT_EXIT=crash          crashes in an exit-time destructor, as the
//                              controller's would if it failed
//   --gtest_filter=Rig.ExitsHalfWay   exits with 0 before any summary
//   --gtest_filter=Rig.Hangs   never ends
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

struct AtExit {
  ~AtExit() {
    const char *what = std::getenv("RIG_AT_EXIT");
    if (what != nullptr && std::strcmp(what, "exit") == 0) {
      std::_Exit(3);
    }
    if (what != nullptr && std::strcmp(what, "crash") == 0) {
      volatile int *nowhere = nullptr;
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

TEST(Rig, Hangs) { Sleep(INFINITE); }

} // namespace
