// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The paint's GDI calls against what Windows documents, not what Wine
// lets pass. Windows' DeleteObject refuses an object that is selected into
// a DC, and the object leaks, one per paint; Wine deletes it anyway. So the
// DCs' selections are followed from a recording of real paints, and every
// breach of the contract is named.
#include "support/program.h"
#include "support/recorder.h"

#include <map>
#include <set>
#include <sstream>

namespace {

std::string hex(ULONG_PTR value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// What a run of calls does wrong by Windows' rules:
// - an object is deleted while a live DC (one created and not yet deleted,
//   or a paint's between BeginPaint and EndPaint) has it selected; a DC
//   deleted first releases what it held, so its last bitmap may follow it;
// - an object or DC that the run creates is not deleted by its end, or is
//   deleted twice;
// - a BeginPaint is not matched by an EndPaint of the same window and DC.
std::vector<std::string> breaches(const std::vector<PlatformCall> &calls) {
  std::vector<std::string> found;
  // Per live DC, its selection: object type -> object.
  std::map<ULONG_PTR, std::map<ULONG_PTR, ULONG_PTR>> live;
  std::map<ULONG_PTR, ULONG_PTR> openPaints; // window -> its paint DC
  // Handles come back once deleted: a new one is only what it now is.
  std::set<ULONG_PTR> undeletedDcs;
  std::set<ULONG_PTR> undeletedObjects;
  std::set<ULONG_PTR> deleted;

  for (const PlatformCall &c : calls) {
    if (c.name == "BeginPaint") {
      if (openPaints.count(c.args[0]) != 0) {
        found.push_back("BeginPaint on window " + hex(c.args[0]) +
                        " again before its EndPaint");
      }
      openPaints[c.args[0]] = c.result;
      live[c.result];
    } else if (c.name == "EndPaint") {
      auto paint = openPaints.find(c.args[0]);
      if (paint == openPaints.end()) {
        found.push_back("EndPaint on window " + hex(c.args[0]) +
                        " with no BeginPaint on it");
        continue;
      }
      if (paint->second != c.args[1]) {
        found.push_back("EndPaint on window " + hex(c.args[0]) + " names DC " +
                        hex(c.args[1]) + ", not its BeginPaint's " +
                        hex(paint->second));
      }
      live.erase(paint->second);
      openPaints.erase(paint);
    } else if (c.name == "CreateCompatibleDC") {
      undeletedDcs.insert(c.result);
      deleted.erase(c.result);
      live[c.result];
    } else if (c.name == "CreateCompatibleBitmap" || c.name == "CreatePen") {
      undeletedObjects.insert(c.result);
      deleted.erase(c.result);
    } else if (c.name == "SelectObject") {
      live[c.args[0]][c.args[2]] = c.args[1];
    } else if (c.name == "DeleteObject") {
      ULONG_PTR object = c.args[0];
      if (!deleted.insert(object).second) {
        found.push_back("object " + hex(object) + " deleted twice");
      }
      undeletedObjects.erase(object);
      for (const auto &dc : live) {
        for (const auto &selected : dc.second) {
          if (selected.second == object) {
            found.push_back("object " + hex(object) +
                            " deleted while selected into DC " + hex(dc.first));
          }
        }
      }
    } else if (c.name == "DeleteDC") {
      if (!deleted.insert(c.args[0]).second) {
        found.push_back("DC " + hex(c.args[0]) + " deleted twice");
      }
      undeletedDcs.erase(c.args[0]);
      live.erase(c.args[0]);
    }
  }

  for (const auto &paint : openPaints) {
    found.push_back("BeginPaint on window " + hex(paint.first) +
                    " never matched by EndPaint");
  }
  for (ULONG_PTR dc : undeletedDcs) {
    found.push_back("DC " + hex(dc) + " never deleted");
  }
  for (ULONG_PTR object : undeletedObjects) {
    found.push_back("object " + hex(object) + " never deleted");
  }
  return found;
}

std::string listed(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) {
    text += "\n  " + line;
  }
  return text;
}

class PaintContract : public LiveDialog {
protected:
  void TearDown() override {
    Recorder::stop();
    LiveDialog::TearDown();
  }
};

// The paints as the program gets them: the dialog's WM_PAINT after each
// tick of the real timer, and after it is uncovered with the window frozen.
TEST_F(PaintContract, PaintsDeleteEverythingTheyMakeOnlyOnceNothingHoldsIt) {
  Recorder::start();
  send(WM_COMMAND, ID_BOTAO_INICIA);
  int ticks = pump_ticks(dialog, 5);
  send(WM_COMMAND, ID_BOTAO_PARA);
  pump(dialog);
  RedrawWindow(dialog, NULL, NULL,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  pump(dialog);
  const std::vector<PlatformCall> &calls = Recorder::stop();

  ASSERT_GE(ticks, 5);
  const std::vector<PlatformCall> paints = Recorder::named(calls, "BeginPaint");
  ASSERT_GE(paints.size(), 2u) << "too few paints were recorded";
  for (const PlatformCall &paint : paints) {
    EXPECT_EQ(paint.args[0], reinterpret_cast<ULONG_PTR>(tela.labelWnd));
  }
  // Each paint makes its three objects and deletes them; none fails.
  for (const char *name : {"CreateCompatibleDC", "CreateCompatibleBitmap",
                           "CreatePen", "DeleteDC", "DeleteObject"}) {
    const std::vector<PlatformCall> made = Recorder::named(calls, name);
    EXPECT_GE(made.size(), paints.size()) << name;
    for (const PlatformCall &c : made) {
      EXPECT_NE(c.result, 0u) << name << " failed";
    }
  }
  std::vector<std::string> found = breaches(calls);
  EXPECT_TRUE(found.empty()) << "by Windows' rules:" << listed(found);
}

} // namespace
