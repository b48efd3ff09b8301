// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// What one tick and one paint of the monitor cost, measured in-process on
// the real dialog with the program's own code, each call timed on its own.
// The paint's and the tick's steps are also timed one by one, to show where
// the time goes.
#include "main.cpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double now_us() {
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) {
    QueryPerformanceFrequency(&frequency);
  }
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1e6 /
         static_cast<double>(frequency.QuadPart);
}

// One row of the table: the median and the spread (10th and 90th
// percentiles) of the times of many repeats.
void print_row(const char *what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("| %-48s | %9.2f | %9.2f | %9.2f | %7u |\n", what,
              times[times.size() / 2], times[times.size() / 10],
              times[times.size() * 9 / 10],
              static_cast<unsigned>(times.size()));
  std::fflush(stdout);
}

// Times `repeats` calls of `call`, each after an untimed `before`.
template <typename Before, typename Call>
void row(const char *what, int repeats, Before before, Call call) {
  std::vector<double> times;
  times.reserve(repeats);
  for (int i = 0; i < repeats; i++) {
    before();
    double start = now_us();
    call();
    times.push_back(now_us() - start);
  }
  print_row(what, times);
}

template <typename Call> void row(const char *what, int repeats, Call call) {
  row(
      what, repeats, [] {}, call);
}

// A smoke run (a divisor on the command line) repeats each call that many
// times fewer: enough to show that every row still measures.
int repeatsDivisor = 1;

int repeats(int count) { return std::max(count / repeatsDivisor, 10); }

void pump_all() {
  MSG msg;
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    repeatsDivisor = std::max(std::atoi(argv[1]), 1);
  }
  MinhaTela &tela = MinhaTela::getInstance();
  tela.hInst = GetModuleHandleA(NULL);
  HWND dialog = CreateDialogParamA(tela.hInst, MAKEINTRESOURCEA(ID_TELA), NULL,
                                   DlgMain, 0);
  pump_all();
  for (int i = 0; i < 1000; i++) {
    tela.timer(MinhaTela::ID_TIMER0); // a window full of signal
  }
  pump_all();
  std::printf("drawing area %ld x %ld pixels, %u samples\n\n",
              tela.labelRect.right, tela.labelRect.bottom,
              static_cast<unsigned>(tela.data.size()));
  std::printf("| %-48s | %9s | %9s | %9s | %7s |\n", "in-process, one call",
              "median us", "p10 us", "p90 us", "repeats");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(50, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(9, '-').c_str());

  row("tick: timer(0)", repeats(5000),
      [&] { tela.timer(MinhaTela::ID_TIMER0); });
  pump_all();
  row("  GetTickCount + atualiza_sinal", repeats(20000),
      [&] { tela.atualiza_sinal(GetTickCount() / 1000.0); });
  double v = 0.0;
  row("  readout formatting: formata_valor", repeats(100000), [&] {
    v += 0.0001;
    MinhaTela::formata_valor(std::cos(v));
  });
  HWND edit = GetDlgItem(dialog, ID_EDIT_VALOR);
  int n = 0;
  row("  SetWindowTextA on the value box", repeats(5000),
      [&] { SetWindowTextA(edit, ++n % 2 ? "0.309017" : "-0.809017"); });
  row("  GetDlgItem", repeats(20000),
      [&] { GetDlgItem(dialog, ID_EDIT_VALOR); });
  row("  InvalidateRect(dialog, NULL, FALSE)", repeats(20000),
      [&] { InvalidateRect(dialog, NULL, FALSE); });
  pump_all();

  row(
      "paint: atualiza (WM_PAINT to DlgMain)", repeats(3000),
      [&] { InvalidateRect(tela.labelWnd, NULL, FALSE); },
      [&] { DlgMain(dialog, WM_PAINT, 0, 0); });

  // The painter's sequence again, its steps timed one by one.
  const int w = tela.labelRect.right;
  const int h = tela.labelRect.bottom;
  const int span = MinhaTela::calcula_span(tela.labelRect);
  const int zero = MinhaTela::calcula_zero(tela.labelRect);
  const char *names[] = {"  BeginPaint",
                         "  CreateCompatibleDC",
                         "  CreateCompatibleBitmap + select",
                         "  CreatePen + select",
                         "  MoveToEx + one LineTo per sample",
                         "  restore the pen + DeleteObject",
                         "  BitBlt onto the control",
                         "  EndPaint",
                         "  DeleteDC + DeleteObject(bitmap)"};
  std::vector<double> stepTimes[9];
  const int paints = repeats(2000);
  for (int i = 0; i < paints; i++) {
    InvalidateRect(tela.labelWnd, NULL, FALSE);
    double mark[10];
    PAINTSTRUCT ps;
    mark[0] = now_us();
    HDC hDC = BeginPaint(tela.labelWnd, &ps);
    mark[1] = now_us();
    HDC hDCCompatible = CreateCompatibleDC(hDC);
    mark[2] = now_us();
    HBITMAP hBmp = CreateCompatibleBitmap(hDC, w, h);
    SelectObject(hDCCompatible, hBmp);
    mark[3] = now_us();
    HPEN hLinePen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    HGDIOBJ hPenOld = SelectObject(hDCCompatible, hLinePen);
    mark[4] = now_us();
    MoveToEx(hDCCompatible, 0, MinhaTela::calcula_y(tela.data[0], span, zero),
             NULL);
    for (unsigned int k = 1; k < tela.data.size(); k++) {
      LineTo(hDCCompatible, static_cast<int>(k),
             MinhaTela::calcula_y(tela.data[k], span, zero));
    }
    mark[5] = now_us();
    SelectObject(hDCCompatible, hPenOld);
    DeleteObject(hLinePen);
    mark[6] = now_us();
    BitBlt(hDC, 0, 0, w, h, hDCCompatible, 0, 0, SRCCOPY);
    mark[7] = now_us();
    EndPaint(tela.labelWnd, &ps);
    mark[8] = now_us();
    DeleteDC(hDCCompatible);
    DeleteObject(hBmp);
    mark[9] = now_us();
    for (int k = 0; k < 9; k++) {
      stepTimes[k].push_back(mark[k + 1] - mark[k]);
    }
  }
  for (int k = 0; k < 9; k++) {
    print_row(names[k], stepTimes[k]);
  }

  row(
      "what a tick asks for: the whole dialog repainted", repeats(500),
      [&] { InvalidateRect(dialog, NULL, FALSE); }, [&] { pump_all(); });
  // The controls repaint too, since the tick invalidates the whole dialog.
  const struct {
    const char *name;
    int id;
  } controls[] = {{"  of it, the button Para repainted", ID_BOTAO_PARA},
                  {"  of it, the button Inicia repainted", ID_BOTAO_INICIA},
                  {"  of it, the value box repainted", ID_EDIT_VALOR}};
  for (const auto &c : controls) {
    HWND control = GetDlgItem(dialog, c.id);
    row(
        c.name, repeats(500), [&] { InvalidateRect(control, NULL, FALSE); },
        [&] { UpdateWindow(control); });
  }

  DestroyWindow(dialog);
  return 0;
}
