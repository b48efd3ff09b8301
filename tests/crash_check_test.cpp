// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The rig's crash check, as it holds on Windows and under Wine alike: a test
// program that crashes ends at once, with the platform's code for the fault
// and the rig's report of it, and never gets to say that it passed. CTest's
// verdict on a crashed process differs between the two (an exception on
// Windows, an exit code under Wine), so the crashing program is run and judged
// from here.
#include "support/beside.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// What a crash is given to end: more than the rig's report of it needs, far
// less than a crash dialog waiting for a click would take.
const DWORD kCrashEndsWithinMs = 30000;

// A temporary file that the crashing program writes its output to.
class OutputFile {
public:
  OutputFile() {
    char folder[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, folder);
    char name[MAX_PATH] = "";
    GetTempFileNameA(folder, "crs", 0, name);
    path_ = name;
  }
  ~OutputFile() { DeleteFileA(path_.c_str()); }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &path() const { return path_; }
  std::string text() const {
    std::ifstream in(path_.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in),
                       std::istreambuf_iterator<char>());
  }

private:
  std::string path_;
};

TEST(Rig, ACrashingTestEndsAtOnceWithItsFaultAndNeverSaysItPassed) {
  OutputFile output;
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE written = CreateFileA(output.path().c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(written, INVALID_HANDLE_VALUE);

  // Inherited by the crashing program: Windows Error Reporting shows no
  // dialog that would hold it open until someone clicks.
  UINT errorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::string program = beside_this_test("crash_test.exe");
  std::string quoted = "\"" + program + "\"";
  // CreateProcess may write into its command line.
  std::vector<char> commandLine(quoted.begin(), quoted.end());
  commandLine.push_back('\0');
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = written;
  startup.hStdError = written;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(program.c_str(), commandLine.data(), NULL, NULL,
                                TRUE, 0, NULL, NULL, &startup, &process);
  SetErrorMode(errorMode);
  CloseHandle(written);
  ASSERT_TRUE(started) << program;

  DWORD waited = WaitForSingleObject(process.hProcess, kCrashEndsWithinMs);
  if (waited != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 5000);
  }
  DWORD exitCode = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::string text = output.text();
  EXPECT_EQ(waited, WAIT_OBJECT_0)
      << "still running after " << kCrashEndsWithinMs << " ms";
  // The exception's code, and the same in the report's last line.
  EXPECT_EQ(exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION))
      << "exit code 0x" << std::hex << exitCode;
  EXPECT_NE(text.find("[ RUN      ] Rig.ACrashingTest"), std::string::npos)
      << "the crashing case never ran:\n"
      << text;
  EXPECT_EQ(text.find("[  PASSED  ]"), std::string::npos) << text;
  // What, where and in which test.
  for (const char *reported :
       {MINHATELA_FAULT_MARKER
        " access violation (exception 0xc0000005), writing 0x",
        ", crash_test.exe+0x",
        MINHATELA_FAULT_MARKER " in Rig_ACrashingTest_Test::TestBody()+0x",
        MINHATELA_FAULT_MARKER " during test Rig.ACrashingTest\n",
        MINHATELA_FAULT_MARKER
        " crash_test.exe ends here, with exit code 0xc0000005\n"}) {
    EXPECT_NE(text.find(reported), std::string::npos)
        << "no \"" << reported << "\" in:\n"
        << text;
  }
}

} // namespace
