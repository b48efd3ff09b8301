// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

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

// The trace's scale worked out here, not with the program's helpers: for a
// drawing area of height h, with H = h + 1, a sample of 1 reaches 2H/5 rows
// above the zero row H/2, and a sample v lies on the row that
// v * -span + zero, in extended precision, truncates to.
struct Band {
  int zero;
  int span;
};

Band band_of(const RECT &r) {
  int h = r.bottom - r.top + 1;
  return Band{h / 2, 2 * h / 5};
}

int row_of(double v, const Band &b) {
  return static_cast<int>(
      std::floor(static_cast<long double>(v) * -b.span + b.zero));
}

// Checks that a paint shows `window`: at every visible column i the pixel on
// row y(window[i]) is green, nothing green lies outside the band, and every
// other pixel is the fresh back buffer's one colour.
void expect_trace(const Pixels &p, const std::vector<double> &window,
                  const RECT &rect) {
  const Band b = band_of(rect);
  std::set<Colour> background;
  for (int x = 0; x < p.width; x++) {
    int y = row_of(window[x], b);
    ASSERT_EQ(p.at(x, y), kTraceGreen) << "column " << x << " row " << y;
    for (int row = 0; row < p.height; row++) {
      if (p.at(x, row) == kTraceGreen) {
        ASSERT_GE(row, b.zero - b.span) << "column " << x;
        ASSERT_LE(row, b.zero + b.span) << "column " << x;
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
  int zero = band_of(tela.labelRect).zero;
  ASSERT_EQ(p.at(0, zero), kTraceGreen) << "the trace's colour";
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
  const Band b = band_of(tela.labelRect);
  EXPECT_EQ(p.at(0, b.zero - b.span), kTraceGreen);
  EXPECT_EQ(p.at(1, b.zero + b.span), kTraceGreen);
}

TEST_F(PainterOnDialog, CoversThePlaceholderText) {
  // The control keeps its placeholder text; only the screen loses it.
  EXPECT_EQ(text_of(item(ID_DESENHO)), "*** PARA DESENHO ***");
  Pixels p = painted();
  std::set<Colour> colours;
  for (DWORD rgb : p.rgb) {
    colours.insert(Colour{rgb});
  }
  // The trace and the back buffer.
  EXPECT_EQ(colours.size(), 2u) << ::testing::PrintToString(colours);
  EXPECT_TRUE(colours.count(kTraceGreen))
      << "no " << ::testing::PrintToString(kTraceGreen) << " among "
      << ::testing::PrintToString(colours);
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
  const Band b = band_of(tela.labelRect);
  for (int x = 0; x + 2 < after.width; x++) {
    for (int y = b.zero - b.span; y <= b.zero + b.span; y++) {
      ASSERT_EQ(after.at(x, y), before.at(x + 1, y)) << x << "," << y;
    }
  }
}

TEST_F(PainterOnDialog, RepaintAfterParaRedrawsTheFrozenTrace) {
  sample_for(500);
  const std::vector<double> frozen = tela.data;
  Pixels first = capture(tela.labelWnd);
  expect_trace(first, frozen, tela.labelRect);

  // Scribbled over, so that only a real repaint brings the trace back (the
  // platform may keep a covered window's pixels by itself).
  HDC hDC = GetDC(tela.labelWnd);
  RECT all = tela.labelRect;
  FillRect(hDC, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(tela.labelWnd, hDC);
  ASSERT_FALSE(capture(tela.labelWnd).rgb == first.rgb);

  // Hidden and shown again, as a minimised dialog is restored, then
  // repainted outright. (Wine keeps a covered window's pixels itself, so
  // covering it would not make it repaint.)
  ShowWindow(dialog, SW_HIDE);
  pump(dialog, 50);
  ShowWindow(dialog, SW_SHOW);
  pump(dialog, 50);
  Pixels uncovered = capture(tela.labelWnd);
  Pixels repainted = painted();

  EXPECT_EQ(tela.data, frozen);
  EXPECT_TRUE(uncovered.rgb == first.rgb) << "showing it did not repaint";
  EXPECT_TRUE(repainted.rgb == first.rgb);
}

// Para, a pause, then a short run: what the screen showed has moved on by
// exactly the new ticks, and they follow at the right edge. Starting again
// neither clears the window nor fills in the pause.
TEST_F(PainterOnDialog, StartingAgainNeitherResetsNorBackFills) {
  sample_for(500);
  Pixels before = painted();
  Sleep(300);

  send(WM_COMMAND, ID_BOTAO_INICIA);
  int ticks = pump_ticks(dialog, 25);
  send(WM_COMMAND, ID_BOTAO_PARA);
  ticks += pump(dialog);
  ASSERT_GE(ticks, 20);
  Pixels after = painted();
  ASSERT_EQ(tela.data.size(), static_cast<size_t>(tela.labelRect.right + 1));

  const Band b = band_of(tela.labelRect);
  for (int x = 0; x + ticks + 1 < after.width; x++) {
    for (int y = b.zero - b.span; y <= b.zero + b.span; y++) {
      ASSERT_EQ(after.at(x, y), before.at(x + ticks, y))
          << "column " << x << " row " << y << " after " << ticks << " ticks";
    }
  }
  // The new samples are a cosine, not a flat line of zeros.
  std::set<int> rows;
  for (int x = after.width - ticks + 1; x < after.width; x++) {
    for (int y = 0; y < after.height; y++) {
      if (after.at(x, y) == kTraceGreen) {
        rows.insert(y);
      }
    }
  }
  EXPECT_GT(rows.size(), 3u) << "the newest columns are flat";
}

// A drawing area with no width: a window of one sample, drawn as a move to
// its point and no line, and ticks keep it one sample long.
TEST_F(PainterOnDialog, ADrawingAreaWithNoWidthHoldsOneSample) {
  RECT placed;
  GetWindowRect(tela.labelWnd, &placed);
  MapWindowPoints(NULL, dialog, reinterpret_cast<POINT *>(&placed), 2);
  MoveWindow(tela.labelWnd, placed.left, placed.top, 0,
             placed.bottom - placed.top, TRUE);
  tela.data.clear();
  tela.inicializa(dialog);
  ASSERT_EQ(tela.labelRect.right, 0);
  ASSERT_EQ(tela.data.size(), 1u);

  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(send(WM_TIMER, MinhaTela::ID_TIMER0), 1);
    InvalidateRect(tela.labelWnd, NULL, FALSE);
    EXPECT_EQ(send(WM_PAINT, 0), FALSE);
    pump(dialog);
  }
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_EQ(tela.data.size(), 1u);
}

} // namespace
