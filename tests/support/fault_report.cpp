// A fault of the code under test ends its test program at once, reported on
// the test's own output: what it was, where, and in which test.
//
// A fault inside a window procedure (a paint, a tick, a command) may be
// caught by the platform on its way out of the callback and dropped, as
// 64-bit Windows and Wine do with a paint's: the paint is tried again, faults
// again, and the test waits for its timeout, minutes later and without a word
// of it. A vectored handler sees each exception before any handler of the
// platform's. This one acts only on the faults listed below, and only where
// they happen in this program's own image (the code under test, the tests
// and the libraries linked statically into them): exceptions that the
// platform raises in its own code, and handles there, go on as they would. A
// debugger still sees each fault first.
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

const char kPrefix[] = "[  FAULT   ] ";
// How long the full report may take before the process ends anyway: it reads
// the program's symbols from its file, and could wait on a lock that the
// faulting code held.
const DWORD kReportMs = 5000;
// Return addresses listed from the faulting thread's stack.
const int kCallers = 8;
// The longest instruction that calls through a register or memory operand.
const int kLongestCall = 7;

// This program's image as the loader mapped it, and its code.
struct Image {
  const BYTE *base = nullptr;
  const BYTE *end = nullptr;
  const BYTE *code = nullptr;
  const BYTE *codeEnd = nullptr;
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

  // In hexadecimal, at least `digits` of them.
  Line &hex(ULONG_PTR value, int digits = 1) {
    char reversed[2 * sizeof value];
    int n = 0;
    do {
      reversed[n++] = "0123456789abcdef"[value % 16];
      value /= 16;
    } while (value != 0 || n < digits);
    add("0x");
    while (n > 0 && length_ < sizeof text_ - 2) {
      text_[length_++] = reversed[--n];
    }
    return *this;
  }

  Line &decimal(ULONG_PTR value) {
    char reversed[3 * sizeof value];
    int n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0 && length_ < sizeof text_ - 2) {
      text_[length_++] = reversed[--n];
    }
    return *this;
  }

  Line &address(const void *p) {
    return hex(reinterpret_cast<ULONG_PTR>(p), 2 * sizeof p);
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
    line.hex(offset - bestAt);
    std::free(plain);
    return true;
  }

  // Whether an address is where a function starts: a word on the stack
  // that is, is a pointer to the function rather than a return address.
  bool starts_a_function(const BYTE *address) const {
    const DWORD offset = static_cast<DWORD>(address - image.base);
    DWORD at = 0;
    return nearest(offset, at) != nullptr && at == offset;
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

// The fault being reported, and the faulting thread's registers; set once
// the report is complete.
const EXCEPTION_RECORD *faultRecord = nullptr;
const CONTEXT *faultContext = nullptr;
HANDLE reported = nullptr;
volatile LONG reporting = 0;

const char *kind_of(DWORD code) {
  for (const Fault &f : kFaults) {
    if (f.code == code) {
      return f.kind;
    }
  }
  return nullptr;
}

// What and where: written by the faulting thread itself, from buffers of
// their own, before anything else is tried.
Line faultLine;
Line endLine;

void describe(const EXCEPTION_RECORD &r) {
  Line &line = faultLine;
  line.add(kind_of(r.ExceptionCode)).add(" (exception ");
  line.hex(r.ExceptionCode, 8).add(")");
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
  line.add("at ").address(r.ExceptionAddress).add(", ").add(image.name);
  line.add("+").hex(static_cast<const BYTE *>(r.ExceptionAddress) - image.base);
  line.write();
}

// Whether the bytes before a return address are a call instruction: a direct
// call, or one through a register or a memory operand.
bool follows_a_call(const BYTE *at) {
  // Compared as numbers: most words on a stack are no address at all.
  const auto a = reinterpret_cast<ULONG_PTR>(at);
  if (a < reinterpret_cast<ULONG_PTR>(image.code) + kLongestCall ||
      a > reinterpret_cast<ULONG_PTR>(image.codeEnd)) {
    return false;
  }
  if (at[-5] == 0xe8) {
    return true;
  }
  for (int n = 2; n <= kLongestCall; n++) {
    if (at[-n] == 0xff && ((at[1 - n] >> 3) & 7) == 2) {
      return true;
    }
  }
  return false;
}

void list_caller(const Symbols &symbols, const BYTE *at, ULONG_PTR times,
                 Line &line) {
  line.add("called from ").address(at).add(", ").add(image.name).add("+");
  line.hex(at - image.base);
  symbols.name(at, ", ", line, true);
  if (times > 1) {
    line.add(" (").decimal(times).add(" in a row)");
  }
  line.write();
}

// Return addresses into the program on the faulting thread's stack, the
// nearest first: for a trap in a function that never returns (a failed
// library check's abort), the first is where it was called. The code keeps
// no frame pointers, so they are found by what precedes them, and a stale
// one may show among them (pointers to functions are left out). A window
// procedure that the platform calls on a stack of its own shows no caller
// beyond it.
void list_callers(const Symbols &symbols, Line &line) {
#ifdef _WIN64
  const BYTE *sp = reinterpret_cast<const BYTE *>(faultContext->Rsp);
#else
  const BYTE *sp = reinterpret_cast<const BYTE *>(faultContext->Esp);
#endif
  // The pages in use: from the stack pointer (past the page that an
  // overflow left it on) to the end of the stack's allocation.
  MEMORY_BASIC_INFORMATION region = {};
  if (VirtualQuery(sp, &region, sizeof region) == 0) {
    return;
  }
  const void *allocation = region.AllocationBase;
  const BYTE *top = sp;
  while (region.AllocationBase == allocation) {
    const BYTE *next =
        static_cast<const BYTE *>(region.BaseAddress) + region.RegionSize;
    if (region.State == MEM_COMMIT) {
      top = next;
    } else if (top == sp) {
      sp = top = next;
    } else {
      break;
    }
    if (VirtualQuery(next, &region, sizeof region) == 0) {
      break;
    }
  }
  // A run of one address (a recursion's) is one line.
  const BYTE *run = nullptr;
  ULONG_PTR times = 0;
  int callers = 0;
  for (const BYTE *p = sp; p + sizeof(ULONG_PTR) <= top;
       p += sizeof(ULONG_PTR)) {
    const BYTE *at = *reinterpret_cast<const BYTE *const *>(p);
    if (!follows_a_call(at)) {
      continue;
    }
    if (at == run) {
      times++;
      continue;
    }
    if (symbols.starts_a_function(at)) {
      continue;
    }
    if (run != nullptr) {
      list_caller(symbols, run, times, line);
    }
    run = nullptr;
    if (++callers > kCallers) {
      break;
    }
    run = at;
    times = 1;
  }
  if (run != nullptr) {
    list_caller(symbols, run, times, line);
  }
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
  list_callers(symbols, line);
  SetEvent(reported);
  return 0;
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS *exception) {
  const EXCEPTION_RECORD &r = *exception->ExceptionRecord;
  if (kind_of(r.ExceptionCode) == nullptr || !in_image(r.ExceptionAddress)) {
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
  // Not the thread's end: a thread ends with a lock that the faulting
  // thread may hold.
  reported = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (reported != nullptr &&
      CreateThread(nullptr, 0, report, nullptr, 0, nullptr) != nullptr) {
    WaitForSingleObject(reported, kReportMs);
  }
  endLine.add(image.name).add(" ends here, with exit code ");
  endLine.hex(r.ExceptionCode, 8).write();
  TerminateProcess(GetCurrentProcess(), r.ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

struct Reporter {
  Reporter() {
    image.base = reinterpret_cast<const BYTE *>(GetModuleHandleA(nullptr));
    const IMAGE_NT_HEADERS *nt = headers();
    image.end = image.base + nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
    for (int i = 0; i < nt->FileHeader.NumberOfSections; i++, section++) {
      if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 &&
          image.code == nullptr) {
        image.code = image.base + section->VirtualAddress;
        image.codeEnd = image.code + section->Misc.VirtualSize;
      }
    }
    GetModuleFileNameA(nullptr, image.path, MAX_PATH);
    const char *slash = std::strrchr(image.path, '\\');
    image.name = slash != nullptr ? slash + 1 : image.path;
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestNames);
    AddVectoredExceptionHandler(1, on_exception);
  }
};

const Reporter reporter;

} // namespace
