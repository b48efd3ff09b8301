// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The dialog template as compiled into the built executable, read back from
// the executable's own resources and parsed field by field.
#include "support/beside.h"

#include "resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Position and size, in dialog units.
struct Placement {
  // Signed 16-bit values in the order the template stores them. The expected table's brace lists
  // rely on that order too.
  short x, y, cx, cy;
};

// Reads a classic (not extended) dialog template.
class TemplateReader {
public:
  // No length is kept, so the reads must follow the template's layout exactly: each one starts
  // where the last ended, and one read too many or too few shifts every later field.
  explicit TemplateReader(const void *resource)
      : at_(static_cast<const BYTE *>(resource)) {}

  DWORD dword() {
    DWORD v;
    // Copied rather than dereferenced, because a 32-bit field in a template may sit on an address
    // that is only 2-byte aligned.
    memcpy(&v, at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  WORD word() {
    WORD v;
    memcpy(&v, at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  short coordinate() { return static_cast<short>(word()); }

  Placement placement() {
    Placement p;
    p.x = coordinate();
    p.y = coordinate();
    p.cx = coordinate();
    p.cy = coordinate();
    return p;
  }

  // A zero-terminated UTF-16 string, read as ASCII (all texts here are).
  std::string text() {
    std::string s;
    // The loop also consumes the terminator, so an empty string advances by one word and the next
    // field starts in the right place.
    for (WORD c = word(); c != 0; c = word()) {
      s += static_cast<char>(c);
    }
    return s;
  }

  // A string or an ordinal (0xFFFF then the number), as "#n" for ordinals.
  std::string nameOrOrdinal() {
    WORD first;
    // Peeks without advancing: if this is not the ordinal marker, it is already the string's first
    // character and text() must read it again. A zero word, meaning no menu or the default class,
    // therefore comes back as "".
    memcpy(&first, at_, sizeof first);
    if (first == 0xFFFF) {
      word();
      return "#" + std::to_string(word());
    }
    return text();
  }

  void alignToDword(const void *base) {
    // Alignment counts from the start of the template. At offset 50 the remainder is 2, so 2 bytes
    // are skipped to reach 52; at 52 the outer modulo turns 4 into 0 and nothing moves.
    size_t offset = at_ - static_cast<const BYTE *>(base);
    at_ += (4 - offset % 4) % 4;
  }

  const BYTE *at_;
};

struct Control {
  DWORD style;
  DWORD exStyle;
  Placement at;
  WORD id;
  std::string className;
  std::string text;
};

// The point size and font are filled only when the style has DS_SETFONT.
struct Dialog {
  DWORD style;
  DWORD exStyle;
  Placement at;
  std::string menu, className, caption;
  WORD pointSize;
  std::string font;
  std::vector<Control> controls;
};

class CompiledTemplate : public ::testing::Test {
protected:
  static HMODULE program;
  static Dialog dialog;

  // Runs once, before the suite's first test, and the tests only read what it stores. A failed
  // ASSERT leaves this function at once, with the dialog unparsed.
  static void SetUpTestSuite() {
    // Mapped as data, so none of the program's code runs. The module stays loaded because the
    // resource enumeration test uses the handle later.
    program = LoadLibraryExA(beside_this_test(kProgram).c_str(), NULL,
                             LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, static_cast<HMODULE>(NULL));
    HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(ID_TELA), RT_DIALOG);
    ASSERT_NE(found, static_cast<HRSRC>(NULL));
    const void *base = LockResource(LoadResource(program, found));
    ASSERT_NE(base, nullptr);

    TemplateReader r(base);
    dialog.style = r.dword();
    dialog.exStyle = r.dword();
    WORD count = r.word();
    dialog.at = r.placement();
    dialog.menu = r.nameOrOrdinal();
    dialog.className = r.nameOrOrdinal();
    dialog.caption = r.text();
    // These two fields exist only with this style bit; reading them without it would eat into the
    // first control.
    if (dialog.style & DS_SETFONT) {
      dialog.pointSize = r.word();
      dialog.font = r.text();
    }
    for (WORD i = 0; i < count; i++) {
      r.alignToDword(base);
      Control c;
      c.style = r.dword();
      c.exStyle = r.dword();
      c.at = r.placement();
      c.id = r.word();
      c.className = r.nameOrOrdinal();
      c.text = r.nameOrOrdinal();
      WORD extra = r.word();
      r.at_ += extra;
      dialog.controls.push_back(c);
    }
  }
};

HMODULE CompiledTemplate::program = NULL;
Dialog CompiledTemplate::dialog;

TEST_F(CompiledTemplate, DialogFields) {
  EXPECT_EQ(dialog.style, 0x90C808CCu);
  // The same value by name, so a mismatch can be traced to a flag: 0x90C80000 is the window styles
  // and 0x08CC the dialog ones.
  EXPECT_EQ(dialog.style,
            static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                               DS_CENTER | DS_MODALFRAME | DS_SETFONT |
                               DS_FIXEDSYS | DS_3DLOOK));
  EXPECT_EQ(dialog.exStyle, 0u);
  EXPECT_EQ(dialog.at.x, 0);
  EXPECT_EQ(dialog.at.y, 0);
  EXPECT_EQ(dialog.at.cx, 283);
  EXPECT_EQ(dialog.at.cy, 151);
  EXPECT_EQ(dialog.menu, "");
  EXPECT_EQ(dialog.className, "");
  EXPECT_EQ(dialog.caption, "Minha Tela");
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_EQ(dialog.font, "Ms Shell Dlg");
}

// The predefined classes as a resource compiler writes them: the ordinal
// (0xFFFF, then 0x80 button, 0x81 edit, 0x82 static), not the class's name.
const char kButton[] = "#128";
const char kEdit[] = "#129";
const char kStatic[] = "#130";

TEST_F(CompiledTemplate, ControlsInTabOrderWithExactlyTheirStyles) {
  const Control expected[] = {
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
       0,
       {5, 135, 70, 14},
       ID_BOTAO_PARA,
       kButton,
       "Para"},
      {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
       0,
       {210, 135, 65, 14},
       ID_BOTAO_INICIA,
       kButton,
       "Inicia"},
      {WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE,
       0,
       {5, 5, 275, 125},
       ID_DESENHO,
       kStatic,
       "*** PARA DESENHO ***"},
      {WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_BORDER | WS_TABSTOP | ES_LEFT |
           ES_AUTOHSCROLL,
       0,
       {85, 135, 113, 15},
       ID_EDIT_VALOR,
       kEdit,
       ""},
  };
  // Fatal, because the loop below indexes four controls and a shorter list would be read past its
  // end.
  ASSERT_EQ(dialog.controls.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    const Control &got = dialog.controls[i];
    const Control &want = expected[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + " (" + want.text + ")");
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.className, want.className);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.at.x, want.at.x);
    EXPECT_EQ(got.at.y, want.at.y);
    EXPECT_EQ(got.at.cx, want.at.cx);
    EXPECT_EQ(got.at.cy, want.at.cy);
    EXPECT_EQ(got.style, want.style) << std::hex << got.style;
    EXPECT_EQ(got.exStyle, 0u);
  }
}

// Resource types and names as "#n" for ordinals, else the name itself.
std::string resourceId(LPCSTR id) {
  // An ordinal travels in the pointer's low 16 bits, so it must be told apart before anything
  // dereferences it as a string.
  return IS_INTRESOURCE(id)
             ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(id))
             : std::string(id);
}

// The list arrives through the enumeration's user parameter. Returning TRUE keeps the enumeration
// going; FALSE would cut the list short.
BOOL CALLBACK collectType(HMODULE /*unused*/, LPSTR type, LONG_PTR list) {
  reinterpret_cast<std::vector<std::string> *>(list)->push_back(
      resourceId(type));
  return TRUE;
}

BOOL CALLBACK collectName(HMODULE /*unused*/, LPCSTR /*unused*/, LPSTR name,
                          LONG_PTR list) {
  reinterpret_cast<std::vector<std::string> *>(list)->push_back(
      resourceId(name));
  return TRUE;
}

// Compares whole lists, so an added icon, manifest, version block or second dialog fails here.
TEST_F(CompiledTemplate, IsTheProgramsOnlyResource) {
  std::vector<std::string> types;
  EnumResourceTypesA(program, collectType, reinterpret_cast<LONG_PTR>(&types));
  EXPECT_EQ(types, std::vector<std::string>{resourceId(RT_DIALOG)});

  std::vector<std::string> dialogs;
  EnumResourceNamesA(program, RT_DIALOG, collectName,
                     reinterpret_cast<LONG_PTR>(&dialogs));
  EXPECT_EQ(dialogs, std::vector<std::string>{"#100"});
}

} // namespace
