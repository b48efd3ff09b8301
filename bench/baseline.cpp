// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The benchmark's baseline: the monitor's dialog doing the least work that a
// changing readout and a redrawn trace need. Per tick, one SetWindowTextA
// and one invalidation of the drawing area; per paint, one block copy of a
// bitmap drawn once. Its readout is the number of ticks so far, so the
// benchmark can count them from outside.
#include <windows.h>

#include <cmath>
#include <cstdlib>

#include "resource.h"

namespace {

HWND hwndDesenho;
HDC hDCTrace;
HBITMAP hBmpTrace;
HGDIOBJ hBmpOld;
WNDPROC staticProc;
long ticks;

// The drawing area paints itself: the copy of the trace drawn at start.
LRESULT CALLBACK DesenhoProc(HWND hwnd, UINT uMsg, WPARAM wParam,
                             LPARAM lParam) {
  if (uMsg != WM_PAINT) {
    return CallWindowProcA(staticProc, hwnd, uMsg, wParam, lParam);
  }
  PAINTSTRUCT ps;
  RECT r;
  GetClientRect(hwnd, &r);
  HDC hDC = BeginPaint(hwnd, &ps);
  BitBlt(hDC, 0, 0, r.right, r.bottom, hDCTrace, 0, 0, SRCCOPY);
  EndPaint(hwnd, &ps);
  return 0;
}

void draw_trace_once() {
  RECT r;
  GetClientRect(hwndDesenho, &r);
  HDC hDC = GetDC(hwndDesenho);
  hDCTrace = CreateCompatibleDC(hDC);
  hBmpTrace = CreateCompatibleBitmap(hDC, r.right, r.bottom);
  hBmpOld = SelectObject(hDCTrace, hBmpTrace);
  ReleaseDC(hwndDesenho, hDC);
  HPEN hPen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
  HGDIOBJ hPenOld = SelectObject(hDCTrace, hPen);
  int zero = (r.bottom + 1) / 2;
  int span = 2 * (r.bottom + 1) / 5;
  MoveToEx(hDCTrace, 0, zero - span, NULL);
  for (int x = 1; x <= r.right; x++) {
    LineTo(hDCTrace, x, zero - static_cast<int>(span * std::cos(x / 15.9)));
  }
  SelectObject(hDCTrace, hPenOld);
  DeleteObject(hPen);
}

INT_PTR CALLBACK BaselineProc(HWND hwndDlg, UINT uMsg, WPARAM wParam,
                              LPARAM /*unused*/) {
  switch (uMsg) {
  case WM_INITDIALOG:
    hwndDesenho = GetDlgItem(hwndDlg, ID_DESENHO);
    draw_trace_once();
    staticProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        hwndDesenho, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DesenhoProc)));
    return FALSE;
  case WM_COMMAND:
    if (LOWORD(wParam) == ID_BOTAO_INICIA) {
      SetTimer(hwndDlg, 0, 10, NULL);
      return TRUE;
    }
    if (LOWORD(wParam) == ID_BOTAO_PARA) {
      KillTimer(hwndDlg, 0);
      return TRUE;
    }
    return FALSE;
  case WM_TIMER:
    if (wParam != 0) {
      return FALSE;
    }
    char text[16];
    _ltoa(++ticks, text, 10);
    SetWindowTextA(GetDlgItem(hwndDlg, ID_EDIT_VALOR), text);
    InvalidateRect(hwndDesenho, NULL, FALSE);
    return TRUE;
  case WM_CLOSE:
    EndDialog(hwndDlg, 0);
    return FALSE;
  case WM_DESTROY:
    KillTimer(hwndDlg, 0);
    return FALSE;
  default:
    return FALSE;
  }
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*unused*/, LPSTR /*unused*/,
                   int /*unused*/) {
  INT_PTR result = DialogBoxParamA(hInstance, MAKEINTRESOURCEA(ID_TELA), NULL,
                                   BaselineProc, 0);
  SelectObject(hDCTrace, hBmpOld);
  DeleteDC(hDCTrace);
  DeleteObject(hBmpTrace);
  return static_cast<int>(result);
}
