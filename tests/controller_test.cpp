// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The screen controller on a real dialog: the sample window, the buttons,
// the sampling timer and the tick.
#include "support/program.h"

#include <regex>
#include <type_traits>

namespace {

// The sample the controller should take at a tick count: cos(2 pi f t), the
// phase formed in extended precision and rounded to double once.
double sample_at(DWORD ms) {
  long double phase = 1.0L * static_cast<long double>(6.283185307179586) *
                      static_cast<long double>(ms / 1000.0);
  return std::cos(static_cast<double>(phase));
}

// Whether `sample` is the one for some tick count read in [msBefore, msAfter].
::testing::AssertionResult sampled_between(double sample, DWORD msBefore,
                                           DWORD msAfter) {
  for (DWORD ms = msBefore; ms - msBefore <= msAfter - msBefore; ms++) {
    if (sample == sample_at(ms)) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << sample << " is no sample of tick counts " << msBefore << " to "
         << msAfter;
}

TEST(Controller, IsOneInstanceThatCannotBeCopiedOrBuiltByCallers) {
  EXPECT_EQ(&MinhaTela::getInstance(), &MinhaTela::getInstance());
  EXPECT_FALSE(std::is_default_constructible<MinhaTela>::value);
  EXPECT_FALSE(std::is_copy_constructible<MinhaTela>::value);
  EXPECT_FALSE(std::is_copy_assignable<MinhaTela>::value);
}

TEST(Controller, SignalIsFixedAtOneHertzSampledEveryTenMilliseconds) {
  MinhaTela &tela = MinhaTela::getInstance();
  EXPECT_EQ(tela.frequencia, 1.0);
  EXPECT_EQ(tela.timerPeriodo, 10);
  EXPECT_EQ(MinhaTela::ID_TIMER0, 0u);
}

using ControllerOnDialog = LiveDialog;

TEST_F(ControllerOnDialog, StartsWithOneZeroPerPixelColumnAndOneMore) {
  HWND drawing = item(ID_DESENHO);
  RECT client;
  GetClientRect(drawing, &client);
  ASSERT_GT(client.right, 0);

  EXPECT_EQ(tela.hwndDlg, dialog);
  EXPECT_EQ(tela.labelWnd, drawing);
  EXPECT_EQ(tela.labelRect.left, 0);
  EXPECT_EQ(tela.labelRect.top, 0);
  EXPECT_EQ(tela.labelRect.right, client.right);
  EXPECT_EQ(tela.labelRect.bottom, client.bottom);
  ASSERT_EQ(tela.data.size(), static_cast<size_t>(client.right + 1));
  for (double v : tela.data) {
    EXPECT_EQ(v, 0.0);
  }
  EXPECT_EQ(readout(), "");
}

TEST_F(ControllerOnDialog, TickShiftsInTheTickCountSampleAndShowsIt) {
  // Distinct values, so a shift by anything but one place shows.
  for (size_t i = 0; i < tela.data.size(); i++) {
    tela.data[i] = -1.0 + 2.0 * i / tela.data.size();
  }
  const std::vector<double> before = tela.data;
  ValidateRect(dialog, NULL);

  DWORD msBefore = GetTickCount();
  EXPECT_EQ(send(WM_TIMER, MinhaTela::ID_TIMER0), 1);
  DWORD msAfter = GetTickCount();

  ASSERT_EQ(tela.data.size(), before.size());
  for (size_t i = 0; i + 1 < before.size(); i++) {
    ASSERT_EQ(tela.data[i], before[i + 1]) << "at " << i;
  }
  double newest = tela.data.back();
  EXPECT_TRUE(sampled_between(newest, msBefore, msAfter));
  EXPECT_EQ(readout(), msvcrt_g6(newest));

  // The whole client area is left to repaint, and nothing erased it.
  RECT dirty;
  ASSERT_TRUE(GetUpdateRect(dialog, &dirty, FALSE));
  RECT client;
  GetClientRect(dialog, &client);
  EXPECT_TRUE(EqualRect(&dirty, &client));
}

TEST_F(ControllerOnDialog, WindowKeepsItsLengthOverManyTicks) {
  const size_t length = tela.data.size();
  for (int i = 0; i < 5000; i++) {
    tela.timer(MinhaTela::ID_TIMER0);
  }
  EXPECT_EQ(tela.data.size(), length);
}

TEST_F(ControllerOnDialog, OtherTimerIdentifiersAreIgnored) {
  send(WM_TIMER, MinhaTela::ID_TIMER0);
  const std::vector<double> window = tela.data;
  const std::string shown = readout();

  std::vector<UINT_PTR> others = {
      1, 2, 40000, 0x7FFFFFFF, ~static_cast<UINT_PTR>(0), 0x10000};
  if (sizeof(UINT_PTR) == 8) {
    // Nothing but its high half set: an identifier narrowed to 32 bits
    // would pass for timer 0.
    others.push_back(static_cast<UINT_PTR>(0x10000) * 0x10000);
  }
  for (UINT_PTR id : others) {
    EXPECT_EQ(send(WM_TIMER, id), 0) << id;
    EXPECT_EQ(tela.data, window) << id;
    EXPECT_EQ(readout(), shown) << id;
  }
}

// WM_ERASEBKGND as the dialog receives it.
HWND gErased;
int gErases;
HHOOK gEraseHook;

LRESULT CALLBACK count_erases(int code, WPARAM wParam, LPARAM lParam) {
  const CWPSTRUCT *sent = reinterpret_cast<const CWPSTRUCT *>(lParam);
  if (code == HC_ACTION && sent->message == WM_ERASEBKGND &&
      sent->hwnd == gErased) {
    gErases++;
  }
  return CallNextHookEx(gEraseHook, code, wParam, lParam);
}

// An erase before every copy of the back buffer would be the flicker it is
// there to avoid: the tick's repaints do not erase the dialog. (Wine erases
// the drawing area once a tick either way, as its share of the dialog's
// invalidation reaches it marked for erasing, so only the dialog tells.)
TEST_F(ControllerOnDialog, TicksRepaintWithoutErasing) {
  gErased = dialog;
  gErases = 0;
  gEraseHook = SetWindowsHookExA(WH_CALLWNDPROC, count_erases, NULL,
                                 GetCurrentThreadId());
  ASSERT_NE(gEraseHook, static_cast<HHOOK>(NULL));

  send(WM_COMMAND, ID_BOTAO_INICIA);
  int ticks = pump_ticks(dialog, 20);
  send(WM_COMMAND, ID_BOTAO_PARA);
  pump(dialog);
  int whileSampling = gErases;
  // The watch itself sees an erase where one is asked for.
  InvalidateRect(dialog, NULL, TRUE);
  pump(dialog);
  UnhookWindowsHookEx(gEraseHook);

  ASSERT_GE(ticks, 20);
  EXPECT_EQ(whileSampling, 0) << "erases over " << ticks << " ticks";
  EXPECT_GT(gErases, whileSampling);
}

TEST_F(ControllerOnDialog, IniciaArmsTheTimerAndParaStopsIt) {
  EXPECT_EQ(send(WM_COMMAND, ID_BOTAO_INICIA), 1);
  EXPECT_GT(pump_ticks(dialog, 1), 0);
  EXPECT_NE(readout(), "");

  EXPECT_EQ(send(WM_COMMAND, ID_BOTAO_PARA), 1);
  pump(dialog); // a tick already queued may still arrive
  const std::vector<double> frozen = tela.data;
  const std::string shown = readout();
  EXPECT_EQ(pump(dialog, 300), 0);
  EXPECT_EQ(tela.data, frozen);
  EXPECT_EQ(readout(), shown);
}

TEST_F(ControllerOnDialog, IniciaTwiceLeavesOneTimer) {
  EXPECT_EQ(send(WM_COMMAND, ID_BOTAO_INICIA), 1);
  EXPECT_EQ(send(WM_COMMAND, ID_BOTAO_INICIA), 1);
  // Timed around the pump, which on a busy machine runs past its second.
  DWORD start = GetTickCount();
  int ticks = pump(dialog, 1000);
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GT(ticks, 0);
  EXPECT_LE(ticks, static_cast<int>(elapsed / 10) + 5)
      << ticks << " ticks in " << elapsed << " ms: more than one 10 ms timer";

  // One Para stops everything: no second timer was left running.
  EXPECT_EQ(send(WM_COMMAND, ID_BOTAO_PARA), 1);
  pump(dialog);
  EXPECT_EQ(pump(dialog, 300), 0);
}

// The ticks of a 10 ms timer of the test's own, counted by its procedure as
// the pump dispatches them.
int referenceTicks = 0;

VOID CALLBACK countReferenceTick(HWND /*window*/, UINT /*message*/,
                                 UINT_PTR /*timer*/, DWORD /*ms*/) {
  referenceTicks++;
}

// The timer's period: the sampling timer ticks as often as a 10 ms timer of
// the test's own beside it. A second in which the machine was too busy to
// keep a 10 ms timer (the test's own ticked fewer than 85 times) tells
// nothing, and is measured again, for up to a minute: a busy machine only
// ever loses ticks, so no second of it can make a slower timer pass.
TEST_F(ControllerOnDialog, TicksAsOftenAsATenMillisecondTimer) {
  UINT_PTR reference = SetTimer(NULL, 0, 10, countReferenceTick);
  ASSERT_NE(reference, 0u);
  send(WM_COMMAND, ID_BOTAO_INICIA);
  int sampled = 0;
  DWORD elapsed = 1;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
    referenceTicks = 0;
    DWORD second = GetTickCount();
    sampled = pump(dialog, 1000);
    // Timed as it ran: on a busy machine the pump runs past its second.
    elapsed = GetTickCount() - second;
    if (referenceTicks * 1000 >= 85 * static_cast<int>(elapsed)) {
      break;
    }
  }
  KillTimer(NULL, reference);
  send(WM_COMMAND, ID_BOTAO_PARA);
  pump(dialog);

  ASSERT_GE(referenceTicks * 1000, 85 * static_cast<int>(elapsed))
      << "no second in a minute kept a 10 ms timer: " << referenceTicks
      << " ticks in " << elapsed << " ms";
  EXPECT_GE(sampled, referenceTicks * 9 / 10)
      << sampled << " ticks beside the reference's " << referenceTicks;
  EXPECT_LE(sampled, referenceTicks * 11 / 10 + 1)
      << sampled << " ticks beside the reference's " << referenceTicks;
}

// Pressing Inicia does not start the phase: after it, a tick still takes
// the cosine of the system's tick count.
TEST_F(ControllerOnDialog, PhaseFollowsTheTickCountNotInicia) {
  send(WM_COMMAND, ID_BOTAO_INICIA);
  ASSERT_GT(pump_ticks(dialog, 3), 0);
  send(WM_COMMAND, ID_BOTAO_PARA);
  pump(dialog);
  Sleep(37);

  DWORD msBefore = GetTickCount();
  EXPECT_EQ(send(WM_TIMER, MinhaTela::ID_TIMER0), 1);
  DWORD msAfter = GetTickCount();
  double newest = tela.data.back();
  EXPECT_TRUE(sampled_between(newest, msBefore, msAfter));
}

TEST_F(ControllerOnDialog, ParaWhileIdleActsAndChangesNothing) {
  const std::vector<double> window = tela.data;
  EXPECT_EQ(send(WM_COMMAND, ID_BOTAO_PARA), 1);
  EXPECT_EQ(pump(dialog, 100), 0);
  EXPECT_EQ(tela.data, window);
  EXPECT_EQ(readout(), "");
}

TEST_F(ControllerOnDialog, OnlyTheCommandIdentifierIsCompared) {
  // A notification code in the high word does not hide the button.
  EXPECT_EQ(send(WM_COMMAND, MAKEWPARAM(ID_BOTAO_INICIA, BN_DOUBLECLICKED)), 1);
  EXPECT_GT(pump_ticks(dialog, 1), 0);
  EXPECT_EQ(send(WM_COMMAND, MAKEWPARAM(ID_BOTAO_PARA, BN_DOUBLECLICKED)), 1);
  pump(dialog);
  EXPECT_EQ(pump(dialog, 200), 0);
}

TEST_F(ControllerOnDialog, OtherCommandsReturnZeroAndLeaveTheDialogOpen) {
  const WPARAM others[] = {
      IDOK,       IDCANCEL, ID_EDIT_VALOR, MAKEWPARAM(ID_EDIT_VALOR, EN_CHANGE),
      ID_DESENHO, 0,        0xFFFF};
  for (WPARAM command : others) {
    EXPECT_EQ(send(WM_COMMAND, command), 0) << command;
  }
  EXPECT_EQ(pump(dialog, 100), 0);
  EXPECT_TRUE(IsWindowVisible(dialog));
}

TEST_F(ControllerOnDialog, EscapeLeavesTheDialogOpenAndUnchanged) {
  const std::vector<double> window = tela.data;
  PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001));
  pump(dialog, 100);
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(tela.data, window);
}

TEST_F(ControllerOnDialog, DestroyKillsTheTimerAndPostsQuit) {
  send(WM_COMMAND, ID_BOTAO_INICIA);
  ASSERT_GT(pump_ticks(dialog, 1), 0);
  // The procedure's own handling, on a window that still exists: the
  // platform would drop a destroyed window's timers by itself.
  EXPECT_EQ(send(WM_DESTROY, 0), FALSE);
  bool quit = false;
  MSG msg;
  while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    quit = quit || (msg.message == WM_QUIT && msg.wParam == 0);
  }
  EXPECT_TRUE(quit);
  EXPECT_EQ(pump(dialog, 200), 0);
}

// Samples at chosen times: whole seconds peak, half seconds trough, and a
// quarter period from a peak the cosine is next to nothing.
struct SampleCase {
  double t;
  const char *shown; // expected readout, or NULL where only |v| is bounded
};

void PrintTo(const SampleCase &c, std::ostream *os) { *os << "t = " << c.t; }

class SampleAtTime : public ControllerOnDialog,
                     public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleAtTime, IsTheCosineOfTheTickCount) {
  const SampleCase &c = GetParam();
  double v = tela.atualiza_sinal(c.t);
  EXPECT_EQ(tela.data.back(), v);
  std::string text = MinhaTela::formata_valor(v);
  if (c.shown != NULL) {
    EXPECT_EQ(text, c.shown) << "v = " << v;
  } else {
    EXPECT_LT(std::fabs(v), 1e-8);
    // Exponent form, with the sign and three digits: "6.12323e-017".
    EXPECT_TRUE(
        std::regex_match(text, std::regex("-?[1-9](\\.[0-9]+)?e-0[0-9]{2}")))
        << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Times, SampleAtTime,
    ::testing::Values(SampleCase{0.0, "1"}, SampleCase{1.0, "1"},
                      SampleCase{2.0, "1"}, SampleCase{1000.0, "1"},
                      SampleCase{4294967.0, "1"}, SampleCase{0.5, "-1"},
                      SampleCase{1.5, "-1"}, SampleCase{4294966.5, "-1"},
                      SampleCase{0.25, NULL}, SampleCase{0.75, NULL},
                      SampleCase{1000.25, NULL}, SampleCase{4294966.75, NULL}));

} // namespace
