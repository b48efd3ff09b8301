// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// A small Windows helper for the black-box tests, which run on the Linux
// side: it finds the running monitor's dialog and tells where its parts are
// on the screen and what the value box says. It sends the dialog nothing
// but WM_CLOSE, and that only when asked.
//
//   probe layout       the dialog's and each control's client rectangle on
//                      the screen, and the caption's close box
//   probe text ID      the text of control ID
//   probe close        posts WM_CLOSE to the dialog
//   probe closeitem    the Close item's text in a window's system menu, as
//                      this process's language writes it
//   probe serve        answers those questions, one a line, as they come on
//                      its input, each answer ended by a line "."; a test
//                      that asks many keeps one probe, not a process each
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resource.h"

namespace {

HWND find_dialog() {
  for (int i = 0; i < 400; i++) {
    HWND dialog = FindWindowA("#32770", "Minha Tela");
    if (dialog != NULL && IsWindowVisible(dialog)) {
      return dialog;
    }
    Sleep(25);
  }
  return NULL;
}

void print_client(const char *what, HWND window) {
  RECT r;
  GetClientRect(window, &r);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  std::printf("%s %ld %ld %ld %ld\n", what, origin.x, origin.y,
              origin.x + r.right, origin.y + r.bottom);
}

// The close box, found where the window itself says it is.
void print_close_box(HWND dialog) {
  RECT w;
  GetWindowRect(dialog, &w);
  POINT client = {0, 0};
  ClientToScreen(dialog, &client);
  for (LONG y = w.top; y < client.y; y++) {
    for (LONG x = w.right - 1; x > w.left; x--) {
      if (SendMessageA(dialog, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) {
        std::printf("closebox %ld %ld\n", x - 4, y + 4);
        return;
      }
    }
  }
}

// The Close item of the system menu the system gives a window of this
// process, in UTF-8: other processes' menus cannot be read, and the
// monitor's is the same in the same language.
int print_close_item() {
  HWND window = CreateWindowExA(0, "STATIC", "", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                100, NULL, NULL, NULL, NULL);
  wchar_t text[128] = L"";
  int length = GetMenuStringW(GetSystemMenu(window, FALSE), SC_CLOSE, text,
                              sizeof text / sizeof text[0], MF_BYCOMMAND);
  DestroyWindow(window);
  char utf8[512] = "";
  if (length <= 0 || WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8,
                                         sizeof utf8, NULL, NULL) == 0) {
    std::fprintf(stderr, "probe: no Close item in the system menu\n");
    return 1;
  }
  std::printf("%s\n", utf8);
  return 0;
}

// Answers one question; the exit code the probe would end with.
int answer(int argc, char **argv) {
  if (argc < 1) {
    std::fprintf(stderr,
                 "usage: probe layout | text ID | close | closeitem | serve\n");
    return 2;
  }
  if (std::strcmp(argv[0], "closeitem") == 0) {
    return print_close_item();
  }
  HWND dialog = find_dialog();
  if (dialog == NULL) {
    std::fprintf(stderr, "probe: no \"Minha Tela\" dialog\n");
    return 1;
  }
  if (std::strcmp(argv[0], "layout") == 0) {
    print_client("dialog", dialog);
    const struct {
      const char *name;
      int id;
    } controls[] = {{"para", ID_BOTAO_PARA},
                    {"inicia", ID_BOTAO_INICIA},
                    {"desenho", ID_DESENHO},
                    {"valor", ID_EDIT_VALOR}};
    for (const auto &c : controls) {
      print_client(c.name, GetDlgItem(dialog, c.id));
    }
    print_close_box(dialog);
  } else if (std::strcmp(argv[0], "text") == 0 && argc == 2) {
    char text[256] = "";
    SendMessageA(GetDlgItem(dialog, std::atoi(argv[1])), WM_GETTEXT,
                 sizeof text, reinterpret_cast<LPARAM>(text));
    std::printf("%s\n", text);
  } else if (std::strcmp(argv[0], "close") == 0) {
    PostMessageA(dialog, WM_CLOSE, 0, 0);
  } else {
    std::fprintf(stderr, "probe: unknown command\n");
    return 2;
  }
  return 0;
}

// Questions from the input, one a line, until it ends. A question that
// fails is answered by a line "!" and the error on the error output.
int serve() {
  // Answers end their lines with "\n" alone, as the Linux side reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != NULL) {
    char *words[3];
    int count = 0;
    for (char *word = std::strtok(line, " \r\n"); word != NULL && count < 3;
         word = std::strtok(NULL, " \r\n")) {
      words[count++] = word;
    }
    if (answer(count, words) != 0) {
      std::printf("!\n");
    }
    std::printf(".\n");
    std::fflush(stdout);
    std::fflush(stderr);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) {
    return serve();
  }
  return answer(argc - 1, argv + 1);
}
