// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Minha Tela: a one-channel live signal monitor.
//
// A 10 ms timer samples a 1 Hz cosine of the system tick count; each sample
// is shown in a disabled edit box and shifted into a window of samples that
// is drawn as a green trace across the drawing area.

#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "resource.h"

// The one object behind the main dialog.
class MinhaTela {
public:
  // The dialog's sampling timer; SetTimer takes its identifier as UINT_PTR.
  static const UINT_PTR ID_TIMER0 = 0;

  HINSTANCE hInst;
  RECT labelRect;
  HWND labelWnd;
  HWND hwndDlg;
  double frequencia;
  int timerPeriodo;
  std::vector<double> data;

  static MinhaTela &getInstance() {
    // Built on first use and destroyed by the runtime's exit processing.
    static MinhaTela instance;
    return instance;
  }

  void inicializa(HWND hwndDlg) {
    this->hwndDlg = hwndDlg;
    labelWnd = GetDlgItem(hwndDlg, ID_DESENHO);
    GetClientRect(labelWnd, &labelRect);
    // One sample per pixel column, and one more just past the right edge.
    for (int i = 0; labelRect.right - labelRect.left + 1 > i; i++) {
      data.push_back(0.0);
    }
  }

  int botao_click(int idBotao) {
    switch (idBotao) {
    case ID_BOTAO_INICIA:
      // Arming it again replaces the running timer: there is only ever one.
      SetTimer(hwndDlg, ID_TIMER0, timerPeriodo, NULL);
      return 1;
    case ID_BOTAO_PARA:
      KillTimer(hwndDlg, ID_TIMER0);
      return 1;
    default:
      return 0;
    }
  }

  int timer(UINT_PTR idTimer) {
    if (idTimer != ID_TIMER0) {
      return 0;
    }
    DWORD ms = GetTickCount();
    double t = ms / 1000.0;
    double valor = atualiza_sinal(t);
    SetWindowTextA(GetDlgItem(hwndDlg, ID_EDIT_VALOR),
                   formata_valor(valor).c_str());
    // No erase: the paint covers the drawing area with one block copy.
    InvalidateRect(hwndDlg, NULL, FALSE);
    return 1;
  }

  double atualiza_sinal(double t) {
    // 2 pi rounded to double, then widened: the phase is formed in extended
    // precision and rounded to double once, just before the cosine.
    const long double doisPi = 6.283185307179586;
    long double argumento = frequencia * doisPi * t;
    double valor = std::cos(static_cast<double>(argumento));
    data.erase(data.begin());
    data.push_back(valor);
    return valor;
  }

  // The readout: the stream's default text (six significant digits, as
  // printf's %g), with the exponent as wide as the runtime's rule asks:
  // three digits, or two where PRINTF_EXPONENT_DIGITS starts with 0, 1 or 2.
  static std::string formata_valor(double valor) {
    std::stringstream ss(std::ios_base::in | std::ios_base::out);
    ss << valor;
    std::string texto = ss.str();

    std::string::size_type e = texto.find('e');
    if (e == std::string::npos) {
      return texto;
    }
    // The stream always writes the exponent's sign; its digits follow.
    std::string::size_type inicio = e + 2;
    std::string digitos = texto.substr(inicio);
    const char *variavel = std::getenv("PRINTF_EXPONENT_DIGITS");
    bool dois = variavel != NULL && variavel[0] >= '0' && variavel[0] <= '2';
    std::string::size_type largura = dois ? 2 : 3;
    while (digitos.size() > largura && digitos[0] == '0') {
      digitos.erase(0, 1);
    }
    if (digitos.size() < largura) {
      digitos.insert(0, largura - digitos.size(), '0');
    }
    return texto.substr(0, inicio) + digitos;
  }

  // The trace's scale for a drawing area: a sample of 1.0 reaches `span`
  // pixels above the zero line, so the trace fills the middle 80 % of it.
  static int calcula_span(const RECT &rect) {
    int altura = rect.bottom - rect.top + 1;
    return static_cast<int>(altura * 0.8 / 2.0);
  }

  static int calcula_zero(const RECT &rect) {
    return (rect.bottom - rect.top + 1) / 2;
  }

  // The pixel row of a sample. The sum is kept in extended precision up to
  // the truncation: rounded to double first, a sample a hair below a row
  // boundary (0.2 with span 75 lands on 78) would land one row lower.
  static int calcula_y(double v, int span, int zero) {
    long double y = v * static_cast<long double>(-span) + zero;
    return static_cast<int>(y);
  }

  void atualiza() {
    PAINTSTRUCT ps;
    int w = labelRect.right;
    int h = labelRect.bottom;

    HDC hDC = BeginPaint(labelWnd, &ps);
    HDC hDCCompatible = CreateCompatibleDC(hDC);
    HBITMAP hBmp = CreateCompatibleBitmap(hDC, w, h);
    SelectObject(hDCCompatible, hBmp);
    COLORREF qLineColor = RGB(0, 255, 0);
    HPEN hLinePen = CreatePen(PS_SOLID, 1, qLineColor);
    HGDIOBJ hPenOld = SelectObject(hDCCompatible, hLinePen);

    int span = calcula_span(labelRect);
    int zero = calcula_zero(labelRect);
    MoveToEx(hDCCompatible, 0, calcula_y(data[0], span, zero), NULL);
    for (unsigned int i = 1; i < data.size(); i++) {
      LineTo(hDCCompatible, static_cast<int>(i),
             calcula_y(data[i], span, zero));
    }

    SelectObject(hDCCompatible, hPenOld);
    DeleteObject(hLinePen);
    BitBlt(hDC, 0, 0, w, h, hDCCompatible, 0, 0, SRCCOPY);
    EndPaint(labelWnd, &ps);
    // The back buffer is still selected into the memory DC: the DC goes
    // first, then the bitmap.
    DeleteDC(hDCCompatible);
    DeleteObject(hBmp);
  }

private:
  MinhaTela()
      : hInst(NULL), labelWnd(NULL), hwndDlg(NULL), frequencia(1.0),
        timerPeriodo(10), data() {
    std::memset(&labelRect, 0, sizeof labelRect);
  }

  // One per process: neither copied nor assigned.
  MinhaTela(const MinhaTela &);
  MinhaTela &operator=(const MinhaTela &);
};

const UINT_PTR MinhaTela::ID_TIMER0;

INT_PTR CALLBACK DlgMain(HWND hwndDlg, UINT uMsg, WPARAM wParam,
                         LPARAM /*lParam*/) {
  switch (uMsg) {
  case WM_INITDIALOG:
    // FALSE: the focus stays where the system leaves it.
    MinhaTela::getInstance().inicializa(hwndDlg);
    return FALSE;
  case WM_CLOSE:
    EndDialog(hwndDlg, 0);
    return FALSE;
  case WM_DESTROY:
    KillTimer(hwndDlg, MinhaTela::ID_TIMER0);
    PostQuitMessage(0);
    return FALSE;
  case WM_COMMAND:
    return MinhaTela::getInstance().botao_click(LOWORD(wParam));
  case WM_PAINT:
    // FALSE: the dialog manager's own painting follows.
    MinhaTela::getInstance().atualiza();
    return FALSE;
  case WM_TIMER:
    return MinhaTela::getInstance().timer(wParam);
  default:
    return FALSE;
  }
}

// A diagnostic aid for any part of the program: shows a printf-formatted
// text in a message box with no owner window. A text longer than the buffer
// is cut, never written past it.
void MessageBoxf(const char *format, ...)
#ifdef __MINGW_PRINTF_FORMAT
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#endif
    ;

void MessageBoxf(const char *format, ...) {
  char final[4096];
  std::memset(final, 0, sizeof final);
  va_list args;
  va_start(args, format);
  std::vsnprintf(final, sizeof final, format, args);
  va_end(args);
  // Terminated even by a runtime whose vsnprintf leaves a full buffer open.
  final[sizeof final - 1] = '\0';
  MessageBoxA(NULL, final, "MessageBoxf", MB_OK);
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/,
                   LPSTR /*lpCmdLine*/, int /*nShowCmd*/) {
  MinhaTela &tela = MinhaTela::getInstance();
  tela.hInst = hInstance;
  // The dialog's modal loop is the program's only message loop; the value
  // that ends the dialog is the exit code.
  return DialogBoxParamA(tela.hInst, MAKEINTRESOURCEA(ID_TELA), NULL, DlgMain,
                         0);
}
