// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// A fault of the code under test ends its test program at once, reported on
// the test's own output: what it was, where, in which test, and the
// program's frames it came from.
//
// A fault inside a window procedure (a paint, a tick, a command) may be
// caught by the platform on its way out of the callback and dropped, as
// 64-bit Windows and Wine do with a paint's: the paint is tried again, faults
// again, and the test waits for its timeout, minutes later and without a word
// of it. A vectored handler sees each exception before any handler of the
// platform's. This one acts only on the faults listed below, and only where
// the program's code is in them: in its own image (the code under test, the
// tests and the libraries linked statically into them), or in a DLL called
// from a frame of the program's, such as the C runtime handed a null
// pointer. A fault on no frame of the program's, the platform's own, goes on
// as it would. A debugger still sees each fault first.
//
// Linked into every GoogleTest program; it installs itself before main().
#include <windows.h>

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Fault {
  DWORD code;
  const char *kind;
};

const Fault kFaults[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer divide by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "misaligned data"},
};

const char kPrefix[] = MINHATELA_FAULT_MARKER " ";
// How long the full report may take before the process ends anyway: it reads
// the program's symbols from its file, and could wait on a lock that the
// faulting code held.
const DWORD kReportMs = 5000;
// Return addresses into the program listed from the faulting thread's stack.
const int kCallers = 8;

// This program's image as the loader mapped it.
struct Image {
  const BYTE *base = nullptr;
  const BYTE *end = nullptr;
  char path[MAX_PATH] = "";
  const char *name = path; // the file's name in path
};
Image image;

bool in_image(const void *p) {
  const BYTE *b = static_cast<const BYTE *>(p);
  return b >= image.base && b < image.end;
}

const IMAGE_NT_HEADERS *headers() {
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.base);
  return reinterpret_cast<const IMAGE_NT_HEADERS *>(image.base + dos->e_lfanew);
}

// A line of text in a buffer of its own, written with one call: it needs
// little stack (a stack overflow leaves little) and takes no lock.
class Line {
public:
  Line() { add(kPrefix); }

  Line &add(const char *text) {
    while (*text != '\0' && length_ < sizeof text_ - 2) {
      text_[length_++] = *text++;
    }
    return *this;
  }

  // In hexadecimal (at least `digits` of them) or decimal.
  Line &number(ULONG_PTR value, int digits = 1, ULONG_PTR base = 16) {
    char reversed[3 * sizeof value];
    int n = 0;
    do {
      reversed[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 || n < digits);
    if (base == 16) {
      add("0x");
    }
    while (n > 0 && length_ < sizeof text_ - 2) {
      text_[length_++] = reversed[--n];
    }
    return *this;
  }

  Line &address(const void *p) {
    return number(reinterpret_cast<ULONG_PTR>(p), 2 * sizeof p);
  }

  // The module that holds an address, and the offset into it.
  Line &place(const void *p) {
    const char *name = image.name;
    const BYTE *base = image.base;
    HMODULE module = nullptr;
    if (!in_image(p) &&
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char *>(p), &module) &&
        GetModuleFileNameA(module, path_, MAX_PATH) != 0) {
      const char *slash = std::strrchr(path_, '\\');
      name = slash != nullptr ? slash + 1 : path_;
      base = reinterpret_cast<const BYTE *>(module);
    }
    address(p).add(", ").add(name).add("+");
    return number(static_cast<const BYTE *>(p) - base);
  }

  void write() {
    text_[length_++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text_,
              static_cast<DWORD>(length_), &written, nullptr);
    length_ = sizeof kPrefix - 1;
  }

private:
  char text_[1024];
  size_t length_ = 0;
  char path_[MAX_PATH] = ""; // a DLL's, for place()
};

// The function symbols that the linker leaves in the program's file (its
// COFF symbol table, which is not mapped), for the names of addresses.
class Symbols {
public:
  Symbols() {
    const IMAGE_FILE_HEADER &file = headers()->FileHeader;
    if (file.PointerToSymbolTable == 0 || file.NumberOfSymbols == 0) {
      return;
    }
    HANDLE f = CreateFileA(image.path, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      return;
    }
    LARGE_INTEGER size = {};
    DWORD length = 0;
    if (GetFileSizeEx(f, &size) && size.QuadPart > file.PointerToSymbolTable) {
      length = static_cast<DWORD>(size.QuadPart - file.PointerToSymbolTable);
    }
    // Not the heap: the faulting code may have held its lock.
    table_ = static_cast<BYTE *>(VirtualAlloc(
        nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD got = 0;
    if (table_ != nullptr &&
        SetFilePointer(f, static_cast<LONG>(file.PointerToSymbolTable), nullptr,
                       FILE_BEGIN) == file.PointerToSymbolTable &&
        ReadFile(f, table_, length, &got, nullptr) && got == length &&
        length >= file.NumberOfSymbols * IMAGE_SIZEOF_SYMBOL + sizeof(DWORD)) {
      count_ = file.NumberOfSymbols;
      strings_ =
          reinterpret_cast<const char *>(table_) + count_ * IMAGE_SIZEOF_SYMBOL;
      stringsEnd_ = reinterpret_cast<const char *>(table_) + length;
    }
    CloseHandle(f);
  }

  ~Symbols() {
    if (table_ != nullptr) {
      VirtualFree(table_, 0, MEM_RELEASE);
    }
  }

  Symbols(const Symbols &) = delete;
  Symbols &operator=(const Symbols &) = delete;

  // Adds the prefix and "function+0xoffset" for an address of the program's
  // code, where its symbols name the function. A return address is named
  // after the call before it: a call that does not return may be the last
  // instruction of its function.
  bool name(const BYTE *address, const char *prefix, Line &line,
            bool returned = false) const {
    if (!in_image(address)) {
      return false;
    }
    const DWORD offset = static_cast<DWORD>(address - image.base);
    DWORD bestAt = 0;
    const IMAGE_SYMBOL *best = nearest(returned ? offset - 1 : offset, bestAt);
    char mangled[512] = "";
    if (best == nullptr || !text_of(*best, mangled, sizeof mangled)) {
      return false;
    }
    int status = 0;
    char *plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    line.add(prefix).add(plain != nullptr ? plain : mangled).add("+");
    line.number(offset - bestAt);
    std::free(plain);
    return true;
  }

private:
  // The function symbol nearest at or below an offset into the image.
  const IMAGE_SYMBOL *nearest(DWORD target, DWORD &bestAt) const {
    const IMAGE_NT_HEADERS *nt = headers();
    const IMAGE_SECTION_HEADER *sections = IMAGE_FIRST_SECTION(nt);
    const IMAGE_SYMBOL *best = nullptr;
    for (DWORD i = 0; i < count_; i++) {
      const auto *s = reinterpret_cast<const IMAGE_SYMBOL *>(
          table_ + i * IMAGE_SIZEOF_SYMBOL);
      if (ISFCN(s->Type) && s->SectionNumber > 0 &&
          s->SectionNumber <= nt->FileHeader.NumberOfSections) {
        DWORD at = sections[s->SectionNumber - 1].VirtualAddress + s->Value;
        if (at <= target && (best == nullptr || at > bestAt)) {
          best = s;
          bestAt = at;
        }
      }
      i += s->NumberOfAuxSymbols;
    }
    return best;
  }

  // The symbol's name as the compiler wrote it, without what the 32-bit
  // platform's conventions add: the leading underscore, a stdcall "@bytes".
  bool text_of(const IMAGE_SYMBOL &s, char *out, size_t size) const {
    const char *name = reinterpret_cast<const char *>(s.N.ShortName);
    size_t length = strnlen(name, sizeof s.N.ShortName);
    if (s.N.Name.Short == 0) {
      name = strings_ + s.N.Name.Long;
      if (name >= stringsEnd_) {
        return false;
      }
      length = strnlen(name, stringsEnd_ - name);
    }
#ifndef _WIN64
    if (length > 0 && name[0] == '_') {
      name++;
      length--;
    }
#endif
    if (length == 0 || length >= size) {
      return false;
    }
    std::memcpy(out, name, length);
    out[length] = '\0';
#ifndef _WIN64
    // "@bytes" goes, and what follows stays (".cold": a part moved aside).
    char *at = std::strchr(out, '@');
    if (at != nullptr && at > out) {
      char *rest = at + 1;
      while (*rest >= '0' && *rest <= '9') {
        rest++;
      }
      std::memmove(at, rest, std::strlen(rest) + 1);
    }
#endif
    return true;
  }

  BYTE *table_ = nullptr;
  DWORD count_ = 0;
  const char *strings_ = nullptr;
  const char *stringsEnd_ = nullptr;
};

// The test that runs, as GoogleTest names it; kept as each starts, so that
// the report asks GoogleTest nothing.
char runningTest[512] = "";

class TestNames : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &test) override {
    std::snprintf(runningTest, sizeof runningTest, "%s.%s%s%s%s",
                  test.test_suite_name(), test.name(),
                  test.value_param() != nullptr ? " (" : "",
                  test.value_param() != nullptr ? test.value_param() : "",
                  test.value_param() != nullptr ? ")" : "");
  }
  void OnTestEnd(const ::testing::TestInfo & /*test*/) override {
    runningTest[0] = '\0';
  }
};

const char *kind_of(DWORD code) {
  for (const Fault &f : kFaults) {
    if (f.code == code) {
      return f.kind;
    }
  }
  return nullptr;
}

// The return addresses into the program of the faulting thread's frames, the
// nearest first, each with how often it came in a row (a recursion's).
struct Callers {
  const BYTE *at[kCallers] = {};
  ULONG_PTR times[kCallers] = {};
  int count = 0;

  // Whether the walk goes on.
  bool add(ULONG_PTR address) {
    const auto *a = reinterpret_cast<const BYTE *>(address);
    if (!in_image(a)) {
      return true;
    }
    if (count > 0 && at[count - 1] == a) {
      times[count - 1]++;
      return true;
    }
    if (count == kCallers) {
      return false;
    }
    at[count] = a;
    times[count++] = 1;
    return true;
  }
};

// The faulting thread's frames, walked exactly, each within the part of its
// stack in use: on 32-bit x86 by the chain of frame pointers, which the test
// programs keep, as Wine's DLLs do but in leaves; on x86-64 by the unwind data
// that every function there has but a leaf, which moves no stack pointer. The
// stack ends below `end`.
Callers walk(const CONTEXT &fault, ULONG_PTR end) {
  Callers callers;
#ifdef _WIN64
  CONTEXT frame = fault;
  while (frame.Rsp >= fault.Rsp && frame.Rsp < end) {
    const DWORD64 sp = frame.Rsp;
    DWORD64 base = 0;
    PRUNTIME_FUNCTION function =
        RtlLookupFunctionEntry(frame.Rip, &base, nullptr);
    if (function != nullptr) {
      void *handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, frame.Rip, function, &frame,
                       &handlerData, &establisher, nullptr);
    } else {
      frame.Rip = *reinterpret_cast<const DWORD64 *>(frame.Rsp);
      frame.Rsp += sizeof(DWORD64);
    }
    if (frame.Rip == 0 || frame.Rsp <= sp || !callers.add(frame.Rip)) {
      break;
    }
  }
#else
  // A DLL's function that keeps no frame (a leaf, as Debian unstable's Wine
  // builds the C runtime's strlen) leaves the frame pointer its caller's:
  // where it faulted before pushing anything, its own return address is on
  // top of the stack. Taken where it is one: an address of the program's
  // that follows a call (direct, or through the import table).
  if (!in_image(reinterpret_cast<const void *>(fault.Eip)) &&
      fault.Esp <= end - sizeof fault.Esp) {
    const ULONG_PTR top = *reinterpret_cast<const ULONG_PTR *>(fault.Esp);
    const auto *call = reinterpret_cast<const BYTE *>(top - 6);
    if (in_image(call) && in_image(call + 6) &&
        (call[1] == 0xe8 || (call[0] == 0xff && call[1] == 0x15))) {
      callers.add(top);
    }
  }
  ULONG_PTR frame = fault.Ebp;
  while (frame >= fault.Esp && frame <= end - 2 * sizeof frame) {
    // The caller's frame pointer, then the return address into it.
    const auto *link = reinterpret_cast<const ULONG_PTR *>(frame);
    if (!callers.add(link[1]) || link[0] <= frame) {
      break;
    }
    frame = link[0];
  }
#endif
  return callers;
}

// Whether a fault outside the program's image came from a frame of its. Never
// inlined: the walk would take stack from every fault's handler, and a stack
// overflow leaves it little.
__attribute__((noinline)) bool called_from_program(const CONTEXT &fault,
                                                   ULONG_PTR end) {
  return walk(fault, end).count > 0;
}

// The fault being reported, with the faulting thread's registers and where
// its stack ends.
const EXCEPTION_RECORD *faultRecord = nullptr;
const CONTEXT *faultContext = nullptr;
ULONG_PTR faultStackEnd = 0;
HANDLE reported = nullptr;
volatile LONG reporting = 0;

// What and where: written by the faulting thread itself, from buffers of
// their own, before anything else is tried.
Line faultLine;
Line endLine;

void describe(const EXCEPTION_RECORD &r) {
  Line &line = faultLine;
  line.add(kind_of(r.ExceptionCode)).add(" (exception ");
  line.number(r.ExceptionCode, 8).add(")");
  if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
      r.NumberParameters >= 2) {
    // What the faulting instruction did there: read, wrote, or ran.
    const ULONG_PTR how = r.ExceptionInformation[0];
    const char *verb = ", executing ";
    if (how == 0) {
      verb = ", reading ";
    } else if (how == 1) {
      verb = ", writing ";
    }
    line.add(verb);
    line.address(reinterpret_cast<const void *>(r.ExceptionInformation[1]));
  }
  line.write();
  line.add("at ").place(r.ExceptionAddress).write();
}

// The rest of the report, on a thread of its own, which has the stack and
// the time that the faulting thread may not have.
DWORD WINAPI report(void * /*unused*/) {
  // Nothing that the test printed is lost.
  std::fflush(stdout);
  Symbols symbols;
  Line line;
  if (symbols.name(static_cast<const BYTE *>(faultRecord->ExceptionAddress),
                   "in ", line)) {
    line.write();
  }
  line.add(runningTest[0] != '\0' ? "during test " : "outside any test");
  line.add(runningTest).write();
  const Callers callers = walk(*faultContext, faultStackEnd);
  for (int i = 0; i < callers.count; i++) {
    line.add("called from ").place(callers.at[i]);
    symbols.name(callers.at[i], ", ", line, true);
    if (callers.times[i] > 1) {
      line.add(" (").number(callers.times[i], 1, 10).add(" in a row)");
    }
    line.write();
  }
  SetEvent(reported);
  return 0;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS *exception) {
  const EXCEPTION_RECORD &r = *exception->ExceptionRecord;
  if (kind_of(r.ExceptionCode) == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  ULONG_PTR stackStart = 0;
  ULONG_PTR stackEnd = 0;
  GetCurrentThreadStackLimits(&stackStart, &stackEnd);
  if (!in_image(r.ExceptionAddress) &&
      !called_from_program(*exception->ContextRecord, stackEnd)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (InterlockedExchange(&reporting, 1) != 0) {
    // Another thread's fault, or the report's own: the first one's report
    // ends the process.
    Sleep(INFINITE);
  }
  describe(r);
  faultRecord = &r;
  faultContext = exception->ContextRecord;
  faultStackEnd = stackEnd;
  // Not the thread's end: a thread ends with a lock that the faulting
  // thread may hold.
  reported = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (reported != nullptr &&
      CreateThread(nullptr, 0, report, nullptr, 0, nullptr) != nullptr) {
    WaitForSingleObject(reported, kReportMs);
  }
  const UINT exitCode = r.ExceptionCode;
  endLine.add(image.name).add(" ends here, with exit code ");
  endLine.number(exitCode, 8).write();
  TerminateProcess(GetCurrentProcess(), exitCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

struct Reporter {
  Reporter() {
    image.base = reinterpret_cast<const BYTE *>(GetModuleHandleA(nullptr));
    image.end = image.base + headers()->OptionalHeader.SizeOfImage;
    GetModuleFileNameA(nullptr, image.path, MAX_PATH);
    const char *slash = std::strrchr(image.path, '\\');
    image.name = slash != nullptr ? slash + 1 : image.path;
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestNames);
    AddVectoredExceptionHandler(1, on_exception);
  }
};

const Reporter reporter;

} // namespace
