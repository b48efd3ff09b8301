// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// A record of the calls that the program compiled into a test makes to the
// platform, with their arguments and results, for checks where pixels
// cannot tell what Windows would do (Wine forgives what Windows refuses).
//
// The program's calls to USER32, GDI32 and KERNEL32 go through this test
// executable's import table, so the entries of the calls that matter are
// pointed at recording functions that forward to the real ones. They record
// only between start() and stop(), and only on the thread that started:
// the test's own calls outside that span, and other threads', stay out.
// While an uptime is set, GetTickCount returns its low 32 bits instead of
// the real tick count, and GetTickCount64 all of it, recorded or not.
#ifndef MINHATELA_TESTS_RECORDER_H
#define MINHATELA_TESTS_RECORDER_H

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

struct PlatformCall {
  std::string name;
  std::vector<ULONG_PTR> args;
  ULONG_PTR result;
};

namespace recorder_detail {

struct State {
  DWORD thread = 0; // 0: not recording
  std::vector<PlatformCall> calls;
  bool tickSet = false;
  ULONGLONG tick = 0;
};

inline State &state() {
  static State s;
  return s;
}

inline ULONG_PTR word(const void *p) { return reinterpret_cast<ULONG_PTR>(p); }
inline ULONG_PTR word(ULONG_PTR n) { return n; }
inline ULONG_PTR word(int n) { return static_cast<ULONG_PTR>(n); }
inline ULONG_PTR word(UINT n) { return n; }
#ifdef _WIN64
inline ULONG_PTR word(DWORD n) { return n; }
#endif

template <typename... Args>
void note(const char *name, ULONG_PTR result, Args... args) {
  State &s = state();
  if (s.thread != 0 && s.thread == GetCurrentThreadId()) {
    s.calls.push_back(PlatformCall{name, {word(args)...}, result});
  }
}

// The functions the import table held before.
struct Real {
  decltype(&::BeginPaint) BeginPaint;
  decltype(&::EndPaint) EndPaint;
  decltype(&::CreateCompatibleDC) CreateCompatibleDC;
  decltype(&::CreateCompatibleBitmap) CreateCompatibleBitmap;
  decltype(&::CreatePen) CreatePen;
  decltype(&::SelectObject) SelectObject;
  decltype(&::DeleteObject) DeleteObject;
  decltype(&::DeleteDC) DeleteDC;
  decltype(&::BitBlt) BitBlt;
  decltype(&::SetTimer) SetTimer;
  decltype(&::KillTimer) KillTimer;
  decltype(&::MessageBoxA) MessageBoxA;
  decltype(&::EndDialog) EndDialog;
  decltype(&::DestroyWindow) DestroyWindow;
  decltype(&::GetTickCount) GetTickCount;
  decltype(&::GetTickCount64) GetTickCount64;
};

inline Real &real() {
  static Real r;
  return r;
}

inline HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
  HDC dc = real().BeginPaint(window, paint);
  note("BeginPaint", word(dc), window);
  return dc;
}

// The paint record's DC too: EndPaint releases the DC it names.
inline BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT *paint) {
  HDC dc = paint != NULL ? paint->hdc : NULL;
  BOOL ok = real().EndPaint(window, paint);
  note("EndPaint", word(ok), window, dc);
  return ok;
}

inline HDC WINAPI CreateCompatibleDC(HDC dc) {
  HDC made = real().CreateCompatibleDC(dc);
  note("CreateCompatibleDC", word(made), dc);
  return made;
}

inline HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
  HBITMAP made = real().CreateCompatibleBitmap(dc, width, height);
  note("CreateCompatibleBitmap", word(made), dc, width, height);
  return made;
}

inline HPEN WINAPI CreatePen(int style, int width, COLORREF colour) {
  HPEN made = real().CreatePen(style, width, colour);
  note("CreatePen", word(made), style, width, colour);
  return made;
}

// The object's type goes with it: a DC holds one object of each type.
inline HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
  DWORD type = GetObjectType(object);
  HGDIOBJ previous = real().SelectObject(dc, object);
  note("SelectObject", word(previous), dc, object, type);
  return previous;
}

inline BOOL WINAPI DeleteObject(HGDIOBJ object) {
  BOOL ok = real().DeleteObject(object);
  note("DeleteObject", word(ok), object);
  return ok;
}

inline BOOL WINAPI DeleteDC(HDC dc) {
  BOOL ok = real().DeleteDC(dc);
  note("DeleteDC", word(ok), dc);
  return ok;
}

inline BOOL WINAPI BitBlt(HDC target, int x, int y, int width, int height,
                          HDC source, int sourceX, int sourceY, DWORD rop) {
  BOOL ok =
      real().BitBlt(target, x, y, width, height, source, sourceX, sourceY, rop);
  note("BitBlt", word(ok), target, x, y, width, height, source, sourceX,
       sourceY, rop);
  return ok;
}

inline UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT ms,
                                TIMERPROC procedure) {
  UINT_PTR made = real().SetTimer(window, id, ms, procedure);
  note("SetTimer", made, window, id, ms,
       reinterpret_cast<const void *>(procedure));
  return made;
}

inline BOOL WINAPI KillTimer(HWND window, UINT_PTR id) {
  BOOL ok = real().KillTimer(window, id);
  note("KillTimer", word(ok), window, id);
  return ok;
}

inline int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption,
                              UINT type) {
  int pressed = real().MessageBoxA(owner, text, caption, type);
  note("MessageBoxA", word(pressed), owner, type);
  return pressed;
}

inline BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
  BOOL ok = real().EndDialog(dialog, result);
  note("EndDialog", word(ok), dialog, static_cast<ULONG_PTR>(result));
  return ok;
}

inline BOOL WINAPI DestroyWindow(HWND window) {
  BOOL ok = real().DestroyWindow(window);
  note("DestroyWindow", word(ok), window);
  return ok;
}

inline DWORD WINAPI GetTickCount() {
  State &s = state();
  DWORD ms = s.tickSet ? static_cast<DWORD>(s.tick) : real().GetTickCount();
  note("GetTickCount", word(ms));
  return ms;
}

// Not recorded: its result does not fit a 32-bit word. The runtime calls it
// too, so the real one answers but while an uptime is set.
inline ULONGLONG WINAPI GetTickCount64() {
  State &s = state();
  return s.tickSet ? s.tick : real().GetTickCount64();
}

struct Entry {
  const char *name;
  void *recording;
  void **real;
};

// Points this executable's import entries for `entries` at their recording
// functions.
inline void patch(const std::vector<Entry> &entries) {
  BYTE *image = reinterpret_cast<BYTE *>(GetModuleHandleA(NULL));
  const IMAGE_DOS_HEADER *dos =
      reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
  const IMAGE_NT_HEADERS *nt =
      reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const IMAGE_IMPORT_DESCRIPTOR *dll =
      reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(image +
                                                        imports.VirtualAddress);
  for (; dll->Name != 0; dll++) {
    const IMAGE_THUNK_DATA *names = reinterpret_cast<const IMAGE_THUNK_DATA *>(
        image + dll->OriginalFirstThunk);
    IMAGE_THUNK_DATA *slots =
        reinterpret_cast<IMAGE_THUNK_DATA *>(image + dll->FirstThunk);
    for (; names->u1.AddressOfData != 0; names++, slots++) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        continue;
      }
      const IMAGE_IMPORT_BY_NAME *byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(
              image + names->u1.AddressOfData);
      const char *name = reinterpret_cast<const char *>(byName->Name);
      for (const Entry &e : entries) {
        if (std::strcmp(name, e.name) != 0) {
          continue;
        }
        DWORD was;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function,
                       PAGE_READWRITE, &was);
        *e.real = reinterpret_cast<void *>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(e.recording);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was,
                       &was);
      }
    }
  }
}

template <typename Function> void *as_pointer(Function f) {
  return reinterpret_cast<void *>(f);
}

template <typename Function> void **slot(Function *f) {
  return reinterpret_cast<void **>(f);
}

inline void install() {
  Real &r = real();
  patch({
      {"BeginPaint", as_pointer(&BeginPaint), slot(&r.BeginPaint)},
      {"EndPaint", as_pointer(&EndPaint), slot(&r.EndPaint)},
      {"CreateCompatibleDC", as_pointer(&CreateCompatibleDC),
       slot(&r.CreateCompatibleDC)},
      {"CreateCompatibleBitmap", as_pointer(&CreateCompatibleBitmap),
       slot(&r.CreateCompatibleBitmap)},
      {"CreatePen", as_pointer(&CreatePen), slot(&r.CreatePen)},
      {"SelectObject", as_pointer(&SelectObject), slot(&r.SelectObject)},
      {"DeleteObject", as_pointer(&DeleteObject), slot(&r.DeleteObject)},
      {"DeleteDC", as_pointer(&DeleteDC), slot(&r.DeleteDC)},
      {"BitBlt", as_pointer(&BitBlt), slot(&r.BitBlt)},
      {"SetTimer", as_pointer(&SetTimer), slot(&r.SetTimer)},
      {"KillTimer", as_pointer(&KillTimer), slot(&r.KillTimer)},
      {"MessageBoxA", as_pointer(&MessageBoxA), slot(&r.MessageBoxA)},
      {"EndDialog", as_pointer(&EndDialog), slot(&r.EndDialog)},
      {"DestroyWindow", as_pointer(&DestroyWindow), slot(&r.DestroyWindow)},
      {"GetTickCount", as_pointer(&GetTickCount), slot(&r.GetTickCount)},
      {"GetTickCount64", as_pointer(&GetTickCount64), slot(&r.GetTickCount64)},
  });
}

} // namespace recorder_detail

class Recorder {
public:
  // Installs the recording functions, once per process. A call that the
  // executable does not import is never made, so nothing goes unrecorded.
  static void install() {
    static bool installed = (recorder_detail::install(), true);
    (void)installed;
  }

  // Records this thread's calls from now on, the earlier ones forgotten.
  static void start() {
    install();
    recorder_detail::state().calls.clear();
    recorder_detail::state().thread = GetCurrentThreadId();
  }

  static const std::vector<PlatformCall> &stop() {
    recorder_detail::state().thread = 0;
    return recorder_detail::state().calls;
  }

  // As if the machine had been up for `ms`, until the tick count is
  // cleared: GetTickCount returns its low 32 bits (it wraps at 2^32 ms,
  // after 49.7 days), GetTickCount64 all of it.
  static void set_tick_count(ULONGLONG ms) {
    install();
    recorder_detail::state().tick = ms;
    recorder_detail::state().tickSet = true;
  }

  static void clear_tick_count() { recorder_detail::state().tickSet = false; }

  // The calls of that name, in order.
  static std::vector<PlatformCall> named(const std::vector<PlatformCall> &calls,
                                         const std::string &name) {
    std::vector<PlatformCall> found;
    for (const PlatformCall &c : calls) {
      if (c.name == name) {
        found.push_back(c);
      }
    }
    return found;
  }
};

#endif
