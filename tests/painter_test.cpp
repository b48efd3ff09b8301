// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The painter: the trace's scale, and the pixels it leaves on the screen.
#include "support/program.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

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

// Where the trace of a window of samples lies, pixel by pixel: each two
// consecutive samples are joined by one straight segment of the one-pixel
// pen, as the GDI draws a LineTo, from the one's pixel up to the other's,
// which is left for the next segment to begin with. One column apart, a
// segment lights one pixel on each row it crosses: those nearer its start
// than half its rise in the start's column, those farther in the next, and
// the one halfway, where the rise is even, in either.
enum class Lit : std::uint8_t { kNo, kYes, kEither };

struct Trace {
  int width;
  int height;
  std::vector<Lit> lit;
  // Each row halfway along a segment, at its first column: lit in that
  // column or the next.
  std::vector<std::pair<int, int>> halfway;

  Lit at(int x, int y) const { return lit[y * width + x]; }
  // Off the bitmap (the last sample's column, past its right edge), the
  // GDI clips the segment.
  void light(int x, int y, Lit how) {
    if (x < width && y >= 0 && y < height && at(x, y) != Lit::kYes) {
      lit[y * width + x] = how;
    }
  }
};

Trace trace_of(const std::vector<double> &window, const Band &b, int width,
               int height) {
  Trace t{width, height, std::vector<Lit>(width * height, Lit::kNo), {}};
  for (size_t i = 1; i < window.size(); i++) {
    int x = static_cast<int>(i) - 1;
    int from = row_of(window[i - 1], b);
    int to = row_of(window[i], b);
    int rise = std::abs(to - from);
    int step = to < from ? -1 : 1;
    t.light(x, from, Lit::kYes);
    for (int k = 1; k < rise; k++) {
      int y = from + step * k;
      if (2 * k < rise) {
        t.light(x, y, Lit::kYes);
      } else if (2 * k > rise) {
        t.light(x + 1, y, Lit::kYes);
      } else {
        t.light(x, y, Lit::kEither);
        t.light(x + 1, y, Lit::kEither);
        t.halfway.push_back(std::make_pair(x, y));
      }
    }
  }
  return t;
}

// Checks that a paint shows `window`: its trace, pixel for pixel, green
// (no gap in a segment, no step), nothing green off it or outside the band,
// and every other pixel the fresh back buffer's one colour.
void expect_trace(const Pixels &p, const std::vector<double> &window,
                  const RECT &rect) {
  const Band b = band_of(rect);
  const Trace t = trace_of(window, b, p.width, p.height);
  std::set<Colour> background;
  std::ostringstream wrong;
  int wrongPixels = 0;
  auto note = [&](int x, int y, const char *what) {
    if (wrongPixels++ < 10) {
      wrong << "\n  column " << x << " row " << y << " " << what
            << "; the samples of columns";
      for (int c = std::max(x - 1, 0); c <= x + 1; c++) {
        wrong << " " << c << " (row " << row_of(window[c], b) << ")";
      }
    }
  };
  for (int x = 0; x < p.width; x++) {
    for (int row = 0; row < p.height; row++) {
      bool green = p.at(x, row) == kTraceGreen;
      if (green && t.at(x, row) == Lit::kNo) {
        note(x, row, "is green, off the trace");
      } else if (!green && t.at(x, row) == Lit::kYes) {
        note(x, row, "is not green, on the trace");
      }
      if (green) {
        ASSERT_GE(row, b.zero - b.span) << "column " << x;
        ASSERT_LE(row, b.zero + b.span) << "column " << x;
      } else {
        background.insert(p.at(x, row));
      }
    }
  }
  for (const auto &half : t.halfway) {
    int x = half.first;
    int y = half.second;
    bool next = x + 1 < p.width && p.at(x + 1, y) == kTraceGreen;
    if (p.at(x, y) != kTraceGreen && !next) {
      note(x, y, "and the next column are not green, halfway up a segment");
    }
  }
  EXPECT_EQ(wrongPixels, 0)
      << "pixels off the trace of joined samples:" << wrong.str();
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

// Steep flanks, where a segment crosses many rows between two columns: a
// trace drawn as lone dots or as steps shows there.
struct Flanks {
  const char *what;
  double (*sample)(int column, const Band &b);
};

void PrintTo(const Flanks &f, std::ostream *os) { *os << f.what; }

// The sample that lies on `row`, halfway down it.
double on_row(int row, const Band &b) { return (b.zero - row - 0.5) / b.span; }

class SegmentsOnDialog : public LiveDialog,
                         public ::testing::WithParamInterface<Flanks> {};

TEST_P(SegmentsOnDialog, JoinEachTwoSamplesWithOneStraightLine) {
  const Band b = band_of(tela.labelRect);
  for (size_t i = 0; i < tela.data.size(); i++) {
    tela.data[i] = GetParam().sample(static_cast<int>(i), b);
  }
  expect_trace(painted(), tela.data, tela.labelRect);
}

INSTANTIATE_TEST_SUITE_P(
    Flanks, SegmentsOnDialog,
    ::testing::Values(
        // Down and back up by 0, 1, ... 24 rows: odd rises and even ones,
        // whose halfway row may go to either column.
        Flanks{"zigzags of every rise up to 24 rows",
               [](int x, const Band &b) {
                 int top = b.zero - b.span / 2;
                 return on_row(x % 2 == 0 ? top : top + (x / 2) % 25, b);
               }},
        // Long straight flanks, each a steady fall of 2, 3, 4, 5 or 7 rows
        // a column.
        Flanks{"ramps of 2 to 7 rows a column",
               [](int x, const Band &b) {
                 static const int falls[] = {2, 3, 4, 5, 7};
                 int fall = falls[(x / 20) % 5];
                 return on_row(b.zero - b.span + fall * (x % 20), b);
               }},
        // The program's own signal at its steepest: one period in the
        // hundred samples of a second.
        Flanks{"a 1 Hz cosine sampled every 10 ms", [](int x, const Band &) {
                 return std::cos(2 * 3.141592653589793 * x / 100.0);
               }}));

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
  // What was at column x + 1 is now at column x; but for column 0, which
  // loses the half of the segment that led into it.
  const Band b = band_of(tela.labelRect);
  for (int x = 1; x + 2 < after.width; x++) {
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

  // (Column 0 has no segment leading into it.)
  const Band b = band_of(tela.labelRect);
  for (int x = 1; x + ticks + 1 < after.width; x++) {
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
