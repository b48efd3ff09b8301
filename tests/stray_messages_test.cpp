// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Stray input on the real dialog: commands that are not its buttons and
// timer messages that are not its timer change nothing.
#include "support/program.h"

#include <random>

namespace {

class StrayMessages : public LiveDialog {
protected:
  std::mt19937 random{20261222};

  // A command identifier that is neither button, with any notification
  // code in the high word.
  WPARAM strayCommand() {
    WORD id;
    do {
      id = static_cast<WORD>(random());
    } while (id == ID_BOTAO_INICIA || id == ID_BOTAO_PARA);
    return MAKEWPARAM(id, static_cast<WORD>(random()));
  }

  UINT_PTR strayTimer() {
    UINT_PTR id;
    do {
      id = static_cast<UINT_PTR>(random());
      if (sizeof(UINT_PTR) == 8) {
        id = id * 0x10000 * 0x10000 + random(); // the high half too
      }
    } while (id == MinhaTela::ID_TIMER0);
    return id;
  }

  // Ten thousand of them, through the procedure (whose own answer must be
  // 0) and through the dialog manager, as the platform delivers them.
  void sendStrays() {
    for (int i = 0; i < 10000; i++) {
      WPARAM command = strayCommand();
      UINT_PTR timer = strayTimer();
      if (i % 2 == 0) {
        ASSERT_EQ(send(WM_COMMAND, command), 0) << std::hex << command;
        ASSERT_EQ(send(WM_TIMER, timer), 0) << std::hex << timer;
      } else {
        SendMessageA(dialog, WM_COMMAND, command, 0);
        SendMessageA(dialog, WM_TIMER, timer, 0);
      }
    }
  }
};

TEST_F(StrayMessages, LeaveAnIdleDialogExactlyAsItWas) {
  for (int i = 0; i < 50; i++) {
    send(WM_TIMER, MinhaTela::ID_TIMER0);
  }
  pump(dialog);
  const std::vector<double> window = tela.data;
  const std::string shown = readout();
  const Pixels screen = capture(tela.labelWnd);

  sendStrays();
  EXPECT_EQ(pump(dialog, 200), 0) << "a stray message armed the timer";
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_EQ(tela.data, window);
  EXPECT_EQ(readout(), shown);
  EXPECT_TRUE(capture(tela.labelWnd).rgb == screen.rgb);
}

TEST_F(StrayMessages, LeaveSamplingRunningUntilPara) {
  send(WM_COMMAND, ID_BOTAO_INICIA);
  ASSERT_GT(pump_ticks(dialog, 1), 0);
  sendStrays();
  EXPECT_TRUE(IsWindowVisible(dialog));
  EXPECT_GT(pump_ticks(dialog, 1), 0) << "a stray message stopped the timer";
  send(WM_COMMAND, ID_BOTAO_PARA);
  pump(dialog);
  EXPECT_EQ(pump(dialog, 200), 0);
}

} // namespace
