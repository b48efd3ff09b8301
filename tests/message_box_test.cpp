// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The formatted message box, shown for real on one thread and read and
// dismissed from another, as its modal loop would block a single one.
#include "support/program.h"
#include "support/recorder.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {

struct Box {
  std::string caption;
  std::string text;
  HWND owner;
  std::vector<int> buttons; // identifiers of the visible buttons
  bool icon;
  // The window as a whole, for a comparison with another box.
  std::string windowClass;
  LONG style;
  LONG exStyle;
  std::vector<LONG> buttonStyles;
  HICON iconShown;
};

// The other thread: waits for the box that the test's thread shows, reads
// it, runs `whileShown`, and dismisses it. The box is found as a new dialog
// window of that thread, whatever its caption says, so that a wrong one is
// read and dismissed too, and the test fails saying what it showed.
struct Reader {
  DWORD boxThread;
  std::function<void()> whileShown;
  Box box;
  bool found;
  std::vector<HWND> before; // the thread's windows before the call
};

BOOL CALLBACK collectWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND> *>(list)->push_back(window);
  return TRUE;
}

std::vector<HWND> threadWindows(DWORD thread) {
  std::vector<HWND> windows;
  EnumThreadWindows(thread, collectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

HWND findBox(const Reader &r) {
  for (HWND window : threadWindows(r.boxThread)) {
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (std::string(cls) == "#32770" && IsWindowVisible(window) &&
        std::find(r.before.begin(), r.before.end(), window) == r.before.end()) {
      return window;
    }
  }
  return NULL;
}

DWORD WINAPI readAndDismiss(LPVOID parameter) {
  Reader &r = *static_cast<Reader *>(parameter);
  HWND shown = NULL;
  for (int i = 0; i < 500 && shown == NULL; i++) {
    shown = findBox(r);
    if (shown == NULL) {
      Sleep(10);
    }
  }
  if (shown == NULL) {
    return 0;
  }
  r.found = true;
  r.box.caption = text_of(shown);
  HWND textControl = GetDlgItem(shown, 0xFFFF);
  int length = GetWindowTextLengthA(textControl);
  std::vector<char> text(length + 1);
  GetWindowTextA(textControl, text.data(), length + 1);
  r.box.text.assign(text.data(), length);
  r.box.owner = GetWindow(shown, GW_OWNER);
  char windowClass[32] = "";
  GetClassNameA(shown, windowClass, sizeof windowClass);
  r.box.windowClass = windowClass;
  r.box.style = GetWindowLongA(shown, GWL_STYLE);
  r.box.exStyle = GetWindowLongA(shown, GWL_EXSTYLE);
  for (HWND c = GetWindow(shown, GW_CHILD); c != NULL;
       c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) {
      continue;
    }
    char cls[32] = "";
    GetClassNameA(c, cls, sizeof cls);
    if (lstrcmpiA(cls, "button") == 0) {
      r.box.buttons.push_back(GetDlgCtrlID(c));
      r.box.buttonStyles.push_back(GetWindowLongA(c, GWL_STYLE));
    } else if (lstrcmpiA(cls, "static") == 0 &&
               (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      // The platform may keep an empty icon control in every box.
      HICON icon = reinterpret_cast<HICON>(SendMessageA(c, STM_GETICON, 0, 0));
      r.box.icon = r.box.icon || icon != NULL;
      if (icon != NULL) {
        r.box.iconShown = icon;
      }
    }
  }
  if (r.whileShown) {
    r.whileShown();
  }
  // OK, or else whichever button a wrong box has.
  HWND button = GetDlgItem(shown, IDOK);
  if (button == NULL && !r.box.buttons.empty()) {
    button = GetDlgItem(shown, r.box.buttons.front());
  }
  SendMessageA(button, BM_CLICK, 0, 0);
  return 0;
}

// Calls `call` on this thread, as the program would; another thread reads
// the box it shows and dismisses it, so the call returns.
Box showAndDismiss(const std::function<void()> &call,
                   std::function<void()> whileShown = nullptr) {
  // Off the stack: an overrun of the box's buffer must not reach it.
  static Reader reader;
  reader = Reader{GetCurrentThreadId(), std::move(whileShown), Box(), false,
                  threadWindows(GetCurrentThreadId())};
  HANDLE thread = CreateThread(NULL, 0, readAndDismiss, &reader, 0, NULL);
  EXPECT_NE(thread, static_cast<HANDLE>(NULL));
  call();
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_TRUE(reader.found) << "no message box was shown";
  return reader.box;
}

TEST(MessageBoxf, ShowsTheFormattedTextWithItsCaptionAndOnlyAnOkButton) {
  Box box = showAndDismiss([] {
    MessageBoxf("%d amostras de %s, %.3f Hz, 0x%x", 42, "tela", 1.0, 255);
  });
  EXPECT_EQ(box.text, "42 amostras de tela, 1.000 Hz, 0xff");
  EXPECT_EQ(box.caption, "MessageBoxf");
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_FALSE(box.icon);
  EXPECT_EQ(box.owner, static_cast<HWND>(NULL));
}

std::string hex(LONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX",
                static_cast<unsigned long>(value));
  return text;
}

// Nothing beyond MB_OK changes the box: its window is the one that the same
// system shows for MB_OK alone, with the same text and caption.
TEST(MessageBoxf, IsTheWindowThatTheSystemShowsForMbOkAlone) {
  Box shown = showAndDismiss([] { MessageBoxf("Igual a um MB_OK"); });
  Box plain = showAndDismiss(
      [] { MessageBoxA(NULL, "Igual a um MB_OK", "MessageBoxf", MB_OK); });
  EXPECT_EQ(shown.windowClass, plain.windowClass);
  EXPECT_EQ(hex(shown.style), hex(plain.style)) << "style";
  EXPECT_EQ(hex(shown.exStyle), hex(plain.exStyle)) << "extended style";
  EXPECT_EQ(shown.owner, plain.owner);
  EXPECT_EQ(shown.buttons, plain.buttons);
  EXPECT_EQ(shown.buttonStyles, plain.buttonStyles);
  EXPECT_EQ(shown.iconShown, plain.iconShown);
  EXPECT_EQ(shown.caption, plain.caption);
  EXPECT_EQ(shown.text, plain.text);
}

// And a flag that Wine ignores, but another system may not, shows in the
// call itself: no owner, MB_OK alone.
TEST(MessageBoxf, AsksTheSystemForMbOkAloneWithNoOwner) {
  Recorder::start();
  showAndDismiss([] { MessageBoxf("Sem dono"); });
  const std::vector<PlatformCall> calls =
      Recorder::named(Recorder::stop(), "MessageBoxA");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], 0u) << "owner";
  EXPECT_EQ(hex(static_cast<LONG>(calls[0].args[1])), hex(MB_OK)) << "type";
}

TEST(MessageBoxf, WithoutConversionsShowsTheFormatItself) {
  Box box = showAndDismiss([] { MessageBoxf("Nada a formatar aqui."); });
  EXPECT_EQ(box.text, "Nada a formatar aqui.");
  EXPECT_EQ(box.caption, "MessageBoxf");
}

TEST(MessageBoxf, AnEmptyFormatShowsAnEmptyBoxWithTheCaption) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  Box box = showAndDismiss([] { MessageBoxf(""); });
#pragma GCC diagnostic pop
  EXPECT_EQ(box.text, "");
  EXPECT_EQ(box.caption, "MessageBoxf");
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
}

struct Length {
  size_t formatted;
  size_t shown;
};

void PrintTo(const Length &l, std::ostream *os) {
  *os << l.formatted << " characters";
}

class LongText : public ::testing::TestWithParam<Length> {};

TEST_P(LongText, IsShownUpTo4095Characters) {
  // Through an unbounded vsprintf the longest would smash the stack.
  const std::string text(GetParam().formatted, 'x');
  Box box = showAndDismiss([&text] { MessageBoxf("%s", text.c_str()); });
  EXPECT_EQ(box.text, std::string(GetParam().shown, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongText,
                         ::testing::Values(Length{4094, 4094},
                                           Length{4095, 4095},
                                           Length{4096, 4095},
                                           Length{1000000, 4095}));

TEST(MessageBoxf, AWideConversionIsCutToo) {
  Box box = showAndDismiss([] { MessageBoxf("%*d", 100000, 7); });
  EXPECT_EQ(box.text, std::string(4095, ' '));
}

using MessageBoxfBesideTheDialog = LiveDialog;

TEST_F(MessageBoxfBesideTheDialog, LeavesTheDialogEnabledWhileShown) {
  ASSERT_TRUE(IsWindowEnabled(dialog));
  bool enabledMeanwhile = false;
  Box box = showAndDismiss([] { MessageBoxf("Diagnostico"); },
                           [&] { enabledMeanwhile = IsWindowEnabled(dialog); });
  EXPECT_EQ(box.owner, static_cast<HWND>(NULL));
  EXPECT_TRUE(enabledMeanwhile);
  EXPECT_TRUE(IsWindowEnabled(dialog));
}

} // namespace
