// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The built executable, started as its own process and driven from this
// one: what its window shows, what the buttons do, and how it ends.
#include "support/beside.h"

#include "resource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string text_of(HWND window) {
  char text[512] = "";
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

std::string class_of(HWND window) {
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  for (char &c : name) {
    c = static_cast<char>(tolower(c));
  }
  return name;
}

// The started program's own dialog, once the dialog manager has shown it
// (it exists before WM_INITDIALOG has run). The desktop may be shared: any
// other "Minha Tela" open on it is not the one.
HWND shown_dialog_of(DWORD processId) {
  HWND window = NULL;
  while ((window = FindWindowExA(NULL, window, "#32770", "Minha Tela")) !=
         NULL) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == processId && IsWindowVisible(window)) {
      return window;
    }
  }
  return NULL;
}

class RunningProgram : public ::testing::Test {
protected:
  PROCESS_INFORMATION process = {};
  HWND dialog = NULL;

  void SetUp() override {
    std::string path = beside_this_test(kProgram);
    std::string quoted = "\"" + path + "\"";
    // CreateProcess may write into its command line.
    std::vector<char> commandLine(quoted.begin(), quoted.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessA(path.c_str(), commandLine.data(), NULL, NULL,
                               FALSE, 0, NULL, NULL, &startup, &process));
    WaitForInputIdle(process.hProcess, 10000);
    for (int i = 0; i < 400 && dialog == NULL; i++) {
      dialog = shown_dialog_of(process.dwProcessId);
      if (dialog == NULL) {
        Sleep(25);
      }
    }
    ASSERT_NE(dialog, static_cast<HWND>(NULL));
  }

  void TearDown() override {
    if (process.hProcess == NULL) {
      return;
    }
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 5000);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }

  HWND item(int id) { return GetDlgItem(dialog, id); }
  std::string readout() { return text_of(item(ID_EDIT_VALOR)); }
  void click(int id) { SendMessageA(item(id), BM_CLICK, 0, 0); }

  // The process's exit code once it has ended, or 259 (still active).
  DWORD exitCode(DWORD waitMs) {
    WaitForSingleObject(process.hProcess, waitMs);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
  }

  // Whether the readout changes `times` times within `maxMs`. Sampling is
  // waited for with a long bound, as a busy machine may be slow to show it;
  // no change within a short one is an idle readout.
  bool readoutChangesWithin(int times, DWORD maxMs = 10000) {
    int changes = 0;
    std::string last = readout();
    for (DWORD start = GetTickCount();
         changes < times && GetTickCount() - start < maxMs;) {
      Sleep(5);
      std::string now = readout();
      if (now != last) {
        changes++;
      }
      last = now;
    }
    return changes >= times;
  }
};

TEST_F(RunningProgram, ShowsTheDialogWithItsFourControls) {
  EXPECT_TRUE(IsWindowVisible(dialog));
  struct {
    int id;
    const char *cls;
    const char *text;
    bool enabled;
  } controls[] = {{ID_BOTAO_PARA, "button", "Para", true},
                  {ID_BOTAO_INICIA, "button", "Inicia", true},
                  {ID_DESENHO, "static", "*** PARA DESENHO ***", true},
                  {ID_EDIT_VALOR, "edit", "", false}};
  HWND child = GetWindow(dialog, GW_CHILD);
  for (const auto &c : controls) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(child, item(c.id)) << "not in template order";
    EXPECT_EQ(class_of(child), c.cls);
    EXPECT_EQ(text_of(child), c.text);
    EXPECT_EQ(IsWindowEnabled(child) != FALSE, c.enabled);
    EXPECT_TRUE(IsWindowVisible(child));
    child = GetWindow(child, GW_HWNDNEXT);
  }
  EXPECT_EQ(child, static_cast<HWND>(NULL));
  // Inicia is the default button.
  EXPECT_EQ(LOWORD(SendMessageA(dialog, DM_GETDEFID, 0, 0)), ID_BOTAO_INICIA);
  // Fixed size: no sizing border, no minimise or maximise box.
  LONG style = GetWindowLongA(dialog, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
}

TEST_F(RunningProgram, IniciaSamplesAndParaFreezesTheReadout) {
  EXPECT_FALSE(readoutChangesWithin(1, 300)) << "sampling before Inicia";
  click(ID_BOTAO_INICIA);
  EXPECT_TRUE(readoutChangesWithin(10));
  // The text is a sample as the readout writes it: read back whole as a
  // number in [-1, 1], it prints (printf's %.6g) to the very same text.
  std::string shown = readout();
  char *end = NULL;
  double value = std::strtod(shown.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a number as a whole: " << shown;
  EXPECT_LE(std::fabs(value), 1.0) << shown;
  char reference[64] = "";
  _snprintf(reference, sizeof reference - 1, "%.6g", value);
  EXPECT_EQ(shown, reference);

  click(ID_BOTAO_PARA);
  Sleep(100);
  EXPECT_FALSE(readoutChangesWithin(1, 500));
  click(ID_BOTAO_INICIA);
  EXPECT_TRUE(readoutChangesWithin(5));
}

TEST_F(RunningProgram, EscapeLeavesItOpenAndSampling) {
  click(ID_BOTAO_INICIA);
  PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001));
  SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(exitCode(300), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_TRUE(readoutChangesWithin(1));
}

enum class Sampling : std::uint8_t { Idle, Running };

class Closing : public RunningProgram,
                public ::testing::WithParamInterface<Sampling> {
protected:
  void SetUp() override {
    RunningProgram::SetUp();
    if (!HasFatalFailure() && GetParam() == Sampling::Running) {
      click(ID_BOTAO_INICIA);
      ASSERT_TRUE(readoutChangesWithin(1));
    }
  }
};

TEST_P(Closing, WithWmCloseExitsWithZero) {
  PostMessageA(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCode(10000), 0u);
}

TEST_P(Closing, FromTheSystemMenuExitsWithZero) {
  PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(exitCode(10000), 0u);
}

INSTANTIATE_TEST_SUITE_P(States, Closing,
                         ::testing::Values(Sampling::Idle, Sampling::Running));

} // namespace
