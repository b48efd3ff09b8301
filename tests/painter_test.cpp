// The painter: the trace's scale, and the pixels it leaves on the screen.
#include "support/program.h"

#include <algorithm>
#include <set>

namespace {

RECT client(int width, int height) {
  RECT r = {0, 0, width, height};
  return r;
}

TEST(Scale, WorkedValues) {
  EXPECT_EQ(MinhaTela::calcula_span(client(412, 187)), 75);
  EXPECT_EQ(MinhaTela::calcula_zero(client(412, 187)), 94);
  EXPECT_EQ(MinhaTela::calcula_span(client(10, 9)), 4);
  EXPECT_EQ(MinhaTela::calcula_zero(client(10, 9)), 5);
  EXPECT_EQ(MinhaTela::calcula_span(client(0, 0)), 0);
  EXPECT_EQ(MinhaTela::calcula_zero(client(0, 0)), 0);
}

TEST(Scale, SpanIsTwoFifthsOfTheHeightPlusOneAndNeverAboveZero) {
  for (int bottom = 0; bottom < 5000; bottom++) {
    RECT r = client(100, bottom);
    int span = MinhaTela::calcula_span(r);
    ASSERT_EQ(span, 2 * (bottom + 1) / 5) << bottom;
    ASSERT_LE(span, MinhaTela::calcula_zero(r)) << bottom;
  }
}

struct Row {
  double v;
  int span;
  int zero;
  int y;
};

void PrintTo(const Row &r, std::ostream *os) {
  *os << "v = " << r.v << ", span " << r.span << ", zero " << r.zero;
}

class RowOfSample : public ::testing::TestWithParam<Row> {};

TEST_P(RowOfSample, IsTruncatedFromTheExtendedPrecisionSum) {
  const Row &r = GetParam();
  EXPECT_EQ(MinhaTela::calcula_y(r.v, r.span, r.zero), r.y) << r.v;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, RowOfSample,
    ::testing::Values(Row{1.0, 75, 94, 19}, Row{-1.0, 75, 94, 169},
                      Row{0.0, 75, 94, 94}, Row{0.5, 75, 94, 56},
                      Row{-0.5, 75, 94, 131},
                      // Rounded to double first, these would be 79 and 94.
                      Row{0.2, 75, 94, 78},
                      Row{6.123233995736766e-17, 75, 94, 93},
                      Row{-1.8369701987210297e-16, 75, 94, 94},
                      Row{1.0, 4, 5, 1}, Row{-1.0, 4, 5, 9}));

using PainterOnDialog = LiveDialog;

// Checks that a paint shows `window`: at every visible column i the pixel on
// row y(window[i]) is green, nothing green lies outside the band, and every
// other pixel is the fresh back buffer's one colour.
void expect_trace(const Pixels &p, const std::vector<double> &window,
                  const RECT &rect) {
  int span = MinhaTela::calcula_span(rect);
  int zero = MinhaTela::calcula_zero(rect);
  std::set<DWORD> background;
  for (int x = 0; x < p.width; x++) {
    int y = MinhaTela::calcula_y(window[x], span, zero);
    ASSERT_EQ(p.at(x, y), kTraceGreen) << "column " << x << " row " << y;
    for (int row = 0; row < p.height; row++) {
      if (p.at(x, row) == kTraceGreen) {
        ASSERT_GE(row, zero - span) << "column " << x;
        ASSERT_LE(row, zero + span) << "column " << x;
      } else {
        background.insert(p.at(x, row));
      }
    }
  }
  // The placeholder text, or anything else from before, would add colours.
  EXPECT_EQ(background.size(), 1u);
}

TEST_F(PainterOnDialog, BeforeTheFirstTickTheTraceIsFlatAtTheZeroRow) {
  Pixels p = painted();
  ASSERT_EQ(p.width, tela.labelRect.right);
  ASSERT_EQ(p.height, tela.labelRect.bottom);
  int zero = MinhaTela::calcula_zero(tela.labelRect);
  for (int x = 0; x < p.width; x++) {
    for (int y = 0; y < p.height; y++) {
      ASSERT_EQ(p.at(x, y) == kTraceGreen, y == zero)
          << "column " << x << " row " << y;
    }
  }
  expect_trace(p, tela.data, tela.labelRect);
}

TEST_F(PainterOnDialog, DrawsEverySampleAtItsRowWithinTheBand) {
  // Peaks, troughs, tiny values and steep steps across the width.
  for (size_t i = 0; i < tela.data.size(); i++) {
    switch (i % 7) {
    case 0:
      tela.data[i] = 1.0;
      break;
    case 1:
      tela.data[i] = -1.0;
      break;
    case 2:
      tela.data[i] = 6.123233995736766e-17;
      break;
    case 3:
      tela.data[i] = -1.8369701987210297e-16;
      break;
    default:
      tela.data[i] = std::cos(0.05 * i);
      break;
    }
  }
  Pixels p = painted();
  expect_trace(p, tela.data, tela.labelRect);
  int span = MinhaTela::calcula_span(tela.labelRect);
  int zero = MinhaTela::calcula_zero(tela.labelRect);
  EXPECT_EQ(p.at(0, zero - span), kTraceGreen);
  EXPECT_EQ(p.at(1, zero + span), kTraceGreen);
}

TEST_F(PainterOnDialog, CoversThePlaceholderText) {
  // The control keeps its placeholder text; only the screen loses it.
  EXPECT_EQ(text_of(item(ID_DESENHO)), "*** PARA DESENHO ***");
  Pixels p = painted();
  std::set<DWORD> colours(p.rgb.begin(), p.rgb.end());
  EXPECT_EQ(colours.size(), 2u); // the trace and the back buffer
  EXPECT_TRUE(colours.count(kTraceGreen));
}

TEST_F(PainterOnDialog, TicksScrollTheTraceToTheLeft) {
  sample_for(500);
  Pixels before = painted();
  expect_trace(before, tela.data, tela.labelRect);

  tela.timer(MinhaTela::ID_TIMER0);
  pump(dialog);
  Pixels after = capture(tela.labelWnd);
  expect_trace(after, tela.data, tela.labelRect);
  // What was at column x + 1 is now at column x.
  int zero = MinhaTela::calcula_zero(tela.labelRect);
  int span = MinhaTela::calcula_span(tela.labelRect);
  for (int x = 0; x + 2 < after.width; x++) {
    for (int y = zero - span; y <= zero + span; y++) {
      ASSERT_EQ(after.at(x, y), before.at(x + 1, y)) << x << "," << y;
    }
  }
}

TEST_F(PainterOnDialog, RepaintAfterParaRedrawsTheFrozenTrace) {
  sample_for(500);
  const std::vector<double> frozen = tela.data;
  Pixels first = capture(tela.labelWnd);
  expect_trace(first, frozen, tela.labelRect);

  // Covered and uncovered by another window, then repainted outright.
  HWND cover =
      CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0,
                      2000, 2000, NULL, NULL, NULL, NULL);
  pump(dialog, 50);
  DestroyWindow(cover);
  pump(dialog, 50);
  Pixels uncovered = capture(tela.labelWnd);
  Pixels repainted = painted();

  EXPECT_EQ(tela.data, frozen);
  EXPECT_TRUE(uncovered.rgb == first.rgb);
  EXPECT_TRUE(repainted.rgb == first.rgb);
}

} // namespace
