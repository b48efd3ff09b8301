// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The painter when GDI runs out: with the process's GDI handle table full,
// or all but a few entries of it, each of the paint's creations fails in
// turn. A paint must then simply show no trace: it returns, the dialog
// lives on, and it loses no handle.
#include "support/program.h"

namespace {

class GdiExhaustion : public LiveDialog {
protected:
  std::vector<HGDIOBJ> filler;

  void TearDown() override {
    release(filler.size());
    LiveDialog::TearDown();
  }

  // Creates objects until creation fails; returns how many it made.
  size_t fill() {
    size_t made = 0;
    for (;;) {
      HGDIOBJ pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
      if (pen == NULL) {
        return made;
      }
      filler.push_back(pen);
      made++;
    }
  }

  void release(size_t count) {
    for (size_t i = 0; i < count && !filler.empty(); i++) {
      DeleteObject(filler.back());
      filler.pop_back();
    }
  }

  void paint() {
    InvalidateRect(tela.labelWnd, NULL, FALSE);
    EXPECT_EQ(send(WM_PAINT, 0), FALSE);
  }
};

TEST_F(GdiExhaustion, PaintsWithNoHandleOrAFewFreeLoseNothingAndRecover) {
  // Whatever the platform creates once, on a first paint, is made now.
  sample_for(100);
  paint();
  const size_t capacity = fill();
  ASSERT_GT(capacity, 1000u) << "the handle table did not fill";
  std::printf("  %zu GDI objects fitted beside the dialog's own\n", capacity);

  // With 0 free the bitmap's DC already fails; with 1, 2, 3 and 4 free
  // each later creation (bitmap, pen) fails in turn, and more free lets
  // the whole paint through.
  for (size_t free = 0; free <= 6; free++) {
    SCOPED_TRACE("with " + std::to_string(free) + " handles free");
    release(free);
    for (int i = 0; i < 5; i++) {
      paint();
    }
    pump(dialog);
    ASSERT_TRUE(IsWindow(dialog));
    ASSERT_TRUE(IsWindowVisible(dialog));
    // As many objects fit after the paints as were free before them.
    ASSERT_EQ(fill(), free) << "the paints kept handles";
  }

  // Released, the next paint draws the trace again: the frozen window's
  // samples, flat or not, put green in every column.
  release(filler.size());
  Pixels p = painted();
  ASSERT_EQ(p.width, tela.labelRect.right);
  for (int x = 0; x < p.width; x++) {
    bool green = false;
    for (int y = 0; y < p.height && !green; y++) {
      green = p.at(x, y) == kTraceGreen;
    }
    ASSERT_TRUE(green) << "no trace in column " << x;
  }
}

} // namespace
