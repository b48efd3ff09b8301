// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The platform's side of the interface where pixels and texts cannot tell:
// the sampling timer as SetTimer and KillTimer are given it, the readout at
// tick counts that only an exactly formed phase reads right, and how every
// way of closing the dialog ends it.
#include "support/program.h"
#include "support/recorder.h"

#include <tuple>
#include <utility>

namespace {

struct TimerCall {
  const char *name;
  UINT_PTR id;
  UINT ms;        // SetTimer's period
  bool procedure; // SetTimer given a timer procedure
};

bool operator==(const TimerCall &a, const TimerCall &b) {
  return std::string(a.name) == b.name && a.id == b.id && a.ms == b.ms &&
         a.procedure == b.procedure;
}

void PrintTo(const TimerCall &c, std::ostream *os) {
  *os << c.name << "(dialog, " << c.id;
  if (std::string(c.name) == "SetTimer") {
    *os << ", " << c.ms << " ms, " << (c.procedure ? "a procedure" : "NULL");
  }
  *os << ")";
}

struct TimerCase {
  const char *what;
  std::vector<std::pair<UINT, WPARAM>> messages; // sent to DlgMain in turn
  std::vector<TimerCall> calls;
};

void PrintTo(const TimerCase &c, std::ostream *os) { *os << c.what; }

class TimerCalls : public LiveDialog,
                   public ::testing::WithParamInterface<TimerCase> {
protected:
  void TearDown() override {
    Recorder::stop();
    LiveDialog::TearDown();
  }
};

// Every timer call names the dialog, and timer 0, with no procedure of its
// own: the platform then posts WM_TIMER 0 to the dialog every 10 ms.
TEST_P(TimerCalls, NameTheDialogsTimerZeroEveryTenMilliseconds) {
  Recorder::start();
  for (const auto &message : GetParam().messages) {
    send(message.first, message.second);
  }
  const std::vector<PlatformCall> &calls = Recorder::stop();

  std::vector<TimerCall> seen;
  for (const PlatformCall &c : calls) {
    if (c.name == "SetTimer") {
      EXPECT_EQ(c.args[0], reinterpret_cast<ULONG_PTR>(dialog));
      seen.push_back(TimerCall{"SetTimer", c.args[1],
                               static_cast<UINT>(c.args[2]), c.args[3] != 0});
    } else if (c.name == "KillTimer") {
      EXPECT_EQ(c.args[0], reinterpret_cast<ULONG_PTR>(dialog));
      seen.push_back(TimerCall{"KillTimer", c.args[1], 0, false});
    }
  }
  EXPECT_EQ(seen, GetParam().calls);
}

const std::pair<UINT, WPARAM> inicia{WM_COMMAND, ID_BOTAO_INICIA};
const std::pair<UINT, WPARAM> para{WM_COMMAND, ID_BOTAO_PARA};
const TimerCall armed{"SetTimer", 0, 10, false};
const TimerCall killed{"KillTimer", 0, 0, false};

INSTANTIATE_TEST_SUITE_P(
    Commands, TimerCalls,
    ::testing::Values(
        TimerCase{"Inicia", {inicia}, {armed}},
        TimerCase{"Para", {para}, {killed}},
        TimerCase{"Inicia, Para", {inicia, para}, {armed, killed}},
        TimerCase{"Inicia twice", {inicia, inicia}, {armed, armed}},
        TimerCase{
            "Inicia, WM_DESTROY", {inicia, {WM_DESTROY, 0}}, {armed, killed}}));

// Every way a user closes the dialog reaches its procedure as one of these
// messages, through the dialog manager.
struct ClosePath {
  const char *what;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

void PrintTo(const ClosePath &c, std::ostream *os) { *os << c.what; }

const ClosePath closePaths[] = {
    {"WM_CLOSE", WM_CLOSE, 0, 0},
    // As the system menu's Close, the close box and the window manager
    // send it.
    {"the system command SC_CLOSE", WM_SYSCOMMAND, SC_CLOSE, 0},
    // Alt+F4, as the keyboard delivers it: with the Alt key down.
    {"Alt+F4", WM_SYSKEYDOWN, VK_F4, static_cast<LPARAM>(KF_ALTDOWN) << 16},
};

class Ending : public LiveDialog,
               public ::testing::WithParamInterface<
                   std::tuple<ClosePath, bool /* sampling */>> {
protected:
  void TearDown() override {
    Recorder::stop();
    LiveDialog::TearDown();
  }
};

// Windows' rule for a dialog that DialogBoxParam runs: it is ended by
// EndDialog, whose value DialogBoxParam returns, and never destroyed with
// DestroyWindow. Wine forgives the second, and still exits with 0.
TEST_P(Ending, EveryClosePathEndsTheDialogWithEndDialogAndZero) {
  const ClosePath &path = std::get<0>(GetParam());
  if (std::get<1>(GetParam())) {
    send(WM_COMMAND, ID_BOTAO_INICIA);
    ASSERT_GT(pump_ticks(dialog, 1), 0);
  }
  Recorder::start();
  PostMessageA(dialog, path.message, path.wParam, path.lParam);
  pump(dialog);
  const std::vector<PlatformCall> &calls = Recorder::stop();

  const std::string rule =
      "Windows' rule: a modal dialog must be ended by EndDialog, never "
      "destroyed with DestroyWindow";
  for (const PlatformCall &c : Recorder::named(calls, "DestroyWindow")) {
    ADD_FAILURE() << rule << "; closed by " << path.what
                  << ", the program called DestroyWindow(0x" << std::hex
                  << c.args[0] << ")";
  }
  const std::vector<PlatformCall> ended = Recorder::named(calls, "EndDialog");
  ASSERT_EQ(ended.size(), 1u)
      << rule << "; closed by " << path.what << ", the program called "
      << "EndDialog " << ended.size() << " times";
  EXPECT_EQ(ended[0].args[0], reinterpret_cast<ULONG_PTR>(dialog)) << rule;
  EXPECT_EQ(ended[0].args[1], 0u) << "the dialog's value, the exit code";
  EXPECT_NE(ended[0].result, 0u) << "EndDialog failed";
}

INSTANTIATE_TEST_SUITE_P(ClosePaths, Ending,
                         ::testing::Combine(::testing::ValuesIn(closePaths),
                                            ::testing::Bool()));

// Tick counts past an hour of uptime at which the phase, formed in double
// precision instead of extended, reads otherwise, worked out exactly by
// tests/tools/phase_cases.py (run as `phase_cases.py 3600000 4294967295`).
// At a zero crossing the cosine is the phase's rounding error alone, so
// even its sign turns; there the platform's cosine is not correctly
// rounded, and "?" stands for each digit it may change.
struct TickCase {
  ULONGLONG ms; // the machine's uptime; the tick count is its low 32 bits
  const char *shown;
};

void PrintTo(const TickCase &c, std::ostream *os) {
  *os << "uptime " << c.ms << " ms, tick count " << static_cast<DWORD>(c.ms);
}

bool reads_as(const std::string &text, const std::string &shown) {
  if (text.size() != shown.size()) {
    return false;
  }
  for (size_t i = 0; i < text.size(); i++) {
    bool anyDigit = shown[i] == '?' && text[i] >= '0' && text[i] <= '9';
    if (!anyDigit && text[i] != shown[i]) {
      return false;
    }
  }
  return true;
}

class ReadoutAtTickCount : public LiveDialog,
                           public ::testing::WithParamInterface<TickCase> {
protected:
  void TearDown() override {
    Recorder::clear_tick_count();
    LiveDialog::TearDown();
  }
};

TEST_P(ReadoutAtTickCount, IsThatOfThePhaseFormedInExtendedPrecision) {
  Recorder::set_tick_count(GetParam().ms);
  EXPECT_EQ(send(WM_TIMER, MinhaTela::ID_TIMER0), 1);
  Recorder::clear_tick_count();
  EXPECT_PRED2(reads_as, readout(), GetParam().shown);
}

// As the script prints them.
// clang-format off
const TickCase tickCases[] = {
    TickCase{5245250u, "-2.35???e-012"}, // in double: 4.92092e-012
    TickCase{7042750u, "-5.36???e-012"}, // in double: 1.91123e-012
    TickCase{7293250u, "-1.85???e-012"}, // in double: 5.42253e-012
    TickCase{9090750u, "-5.86???e-012"}, // in double: 1.40961e-012
    TickCase{2097297751u, "0.00628314"}, // in double: 0.00628315
    TickCase{2097604251u, "-0.00628315"}, // in double: -0.00628314
    TickCase{2098255249u, "0.00628315"}, // in double: 0.00628314
    TickCase{2098561749u, "-0.00628314"}, // in double: -0.00628315
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TickCounts, ReadoutAtTickCount,
                         ::testing::ValuesIn(tickCases));

// The tick count's far edges, worked out by the same script (`phase_cases.py
// --at` with these uptimes): on either side of 2^31 ms (24.9 days), past
// which a tick count read as a signed number turns negative, and of the wrap
// at 2^32 ms (49.7 days), after which the tick count, and t, start again at
// 0, where the 64-bit tick count goes on. Each comment has what a program
// reading either would show.
// clang-format off
const TickCase edgeCases[] = {
    TickCase{2147483647ull, "-0.60293"}, // signed: -0.60293, 64-bit: -0.60293
    TickCase{2147483648ull, "-0.597905"}, // signed: -0.597905, 64-bit: -0.597905
    TickCase{2147483649ull, "-0.592857"}, // signed: -0.60293, 64-bit: -0.592857
    TickCase{4294967295ull, "-0.278991"}, // signed: 0.99998, 64-bit: -0.278991
    TickCase{4294967296ull, "1"}, // signed: 1, 64-bit: -0.285019
    TickCase{4294967297ull, "0.99998"}, // signed: 0.99998, 64-bit: -0.291036
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(FarEdges, ReadoutAtTickCount,
                         ::testing::ValuesIn(edgeCases));

} // namespace
