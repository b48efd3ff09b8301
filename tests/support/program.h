// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The program under test, and what the in-process tests need to drive it.
//
// The program keeps all its code in one source file, so each in-process test
// compiles that file into itself; its own main() (GoogleTest's) runs instead
// of WinMain. The dialog is created from the program's own template with the
// program's own procedure, and lives on the virtual display while it is
// tested, so what it paints can be read back.
#ifndef MINHATELA_TESTS_PROGRAM_H
#define MINHATELA_TESTS_PROGRAM_H

#include "main.cpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Dispatches this thread's messages as the dialog's modal loop would, until
// none is left (paints included) or, with a time, until it has passed.
// Returns how many sampling-timer ticks reached the dialog meanwhile.
inline int pump(HWND dialog, DWORD forMs = 0) {
  int ticks = 0;
  DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER && msg.hwnd == dialog &&
          msg.wParam == MinhaTela::ID_TIMER0) {
        ticks++;
      }
      if (!IsDialogMessageA(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      continue;
    }
    if (GetTickCount() - start >= forMs) {
      return ticks;
    }
    MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT);
  }
}

// Pumps until `ticks` sampling-timer ticks have reached the dialog, or at
// most `maxMs`; returns how many did. A bound that a busy machine keeps,
// where a fixed wait might see none.
inline int pump_ticks(HWND dialog, int ticks, DWORD maxMs = 5000) {
  int seen = 0;
  DWORD start = GetTickCount();
  while (seen < ticks && GetTickCount() - start < maxMs) {
    seen += pump(dialog, 1);
  }
  return seen;
}

inline std::string text_of(HWND window) {
  char text[512] = "";
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// A pixel's colour, 0x00RRGGBB. A failed check shows it as the program
// writes its trace colour, RGB(r, g, b), not as a number.
struct Colour {
  DWORD rgb;

  bool operator==(const Colour &other) const { return rgb == other.rgb; }
  bool operator!=(const Colour &other) const { return rgb != other.rgb; }
  bool operator<(const Colour &other) const { return rgb < other.rgb; }
};

inline void PrintTo(const Colour &c, std::ostream *os) {
  *os << "RGB(" << (c.rgb >> 16 & 0xFF) << ", " << (c.rgb >> 8 & 0xFF) << ", "
      << (c.rgb & 0xFF) << ")";
}

// A window's client area as the screen shows it, read back through GDI.
struct Pixels {
  int width;
  int height;
  std::vector<DWORD> rgb; // 0x00RRGGBB, top row first

  Colour at(int x, int y) const { return Colour{rgb[y * width + x]}; }
};

inline Pixels capture(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  Pixels p;
  p.width = client.right;
  p.height = client.bottom;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = p.width;
  info.bmiHeader.biHeight = -p.height; // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  HDC hWindowDC = GetDC(window);
  HDC hMemoryDC = CreateCompatibleDC(hWindowDC);
  void *bits = NULL;
  HBITMAP hDib =
      CreateDIBSection(hWindowDC, &info, DIB_RGB_COLORS, &bits, NULL, 0);
  HGDIOBJ hOld = SelectObject(hMemoryDC, hDib);
  BitBlt(hMemoryDC, 0, 0, p.width, p.height, hWindowDC, 0, 0, SRCCOPY);
  GdiFlush();
  const DWORD *row = static_cast<const DWORD *>(bits);
  p.rgb.assign(row, row + p.width * p.height);
  for (DWORD &c : p.rgb) {
    c &= 0x00FFFFFF;
  }
  SelectObject(hMemoryDC, hOld);
  DeleteObject(hDib);
  DeleteDC(hMemoryDC);
  ReleaseDC(window, hWindowDC);
  return p;
}

const Colour kTraceGreen = {0x0000FF00};

// An independent rendering of the readout: msvcrt's own printf, which always
// writes three exponent digits. It rounds exact ties away from zero, so it
// is no reference for values that lie exactly halfway.
inline std::string msvcrt_g6(double v) {
  char text[64];
  _snprintf(text, sizeof text, "%.6g", v);
  text[sizeof text - 1] = '\0';
  return text;
}

// A fresh main dialog for each test. The controller lives as long as the
// process, as in the program; each test starts it on a new dialog with an
// empty window, as the program's one dialog finds it.
class LiveDialog : public ::testing::Test {
protected:
  MinhaTela &tela = MinhaTela::getInstance();
  HWND dialog = NULL;

  void SetUp() override {
    tela.hInst = GetModuleHandleA(NULL);
    tela.data.clear();
    dialog = CreateDialogParamA(tela.hInst, MAKEINTRESOURCEA(ID_TELA), NULL,
                                DlgMain, 0);
    ASSERT_NE(dialog, static_cast<HWND>(NULL));
    pump(dialog);
  }

  void TearDown() override {
    if (dialog != NULL) {
      DestroyWindow(dialog);
    }
    // WM_DESTROY posts a quit message; it must not end the next test's pump.
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
  }

  HWND item(int id) const { return GetDlgItem(dialog, id); }
  std::string readout() const { return text_of(item(ID_EDIT_VALOR)); }

  // The procedure's own result: through SendMessage the dialog manager
  // would answer for it.
  INT_PTR send(UINT msg, WPARAM wParam) {
    return DlgMain(dialog, msg, wParam, 0);
  }

  // Samples on the real timer for a while, then stops, with every tick that
  // was already queued handled: the window then holds a frozen signal.
  void sample_for(DWORD ms) {
    send(WM_COMMAND, ID_BOTAO_INICIA);
    pump(dialog, ms);
    send(WM_COMMAND, ID_BOTAO_PARA);
    pump(dialog);
  }

  // A paint as a tick has it: invalidated without erase, then dispatched.
  Pixels painted() {
    InvalidateRect(dialog, NULL, FALSE);
    pump(dialog);
    return capture(tela.labelWnd);
  }
};

#endif
