// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The built executable's headers: the kind of program it is, what it
// imports, and the hardening the loader applies to it.
#include "support/beside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class Executable : public ::testing::Test {
protected:
  static std::vector<char> file;
  static const IMAGE_FILE_HEADER *header;
  static const IMAGE_SECTION_HEADER *sections;

  static void SetUpTestSuite() {
    std::ifstream in(beside_this_test(kProgram), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), sizeof(IMAGE_DOS_HEADER));
    const IMAGE_DOS_HEADER *dos = at<IMAGE_DOS_HEADER>(0);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    ASSERT_EQ(*at<DWORD>(dos->e_lfanew),
              static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    header = at<IMAGE_FILE_HEADER>(dos->e_lfanew + 4);
    sections = reinterpret_cast<const IMAGE_SECTION_HEADER *>(
        reinterpret_cast<const char *>(header + 1) +
        header->SizeOfOptionalHeader);
  }

  template <typename T> static const T *at(size_t offset) {
    return reinterpret_cast<const T *>(file.data() + offset);
  }

  // The optional header. Its fields used here stand at the same offsets in
  // PE32 and PE32+ up to the data directories, which nt32/nt64 read.
  static const IMAGE_NT_HEADERS32 *nt32() {
    return reinterpret_cast<const IMAGE_NT_HEADERS32 *>(
        reinterpret_cast<const char *>(header) - 4);
  }
  static const IMAGE_NT_HEADERS64 *nt64() {
    return reinterpret_cast<const IMAGE_NT_HEADERS64 *>(
        reinterpret_cast<const char *>(header) - 4);
  }
  static bool isPe32Plus() {
    return nt32()->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  }
  static const IMAGE_DATA_DIRECTORY &directory(int entry) {
    return isPe32Plus() ? nt64()->OptionalHeader.DataDirectory[entry]
                        : nt32()->OptionalHeader.DataDirectory[entry];
  }

  static size_t fileOffset(DWORD rva) {
    for (WORD i = 0; i < header->NumberOfSections; i++) {
      const IMAGE_SECTION_HEADER &s = sections[i];
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.SizeOfRawData) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    ADD_FAILURE() << "address " << rva << " is in no section";
    return 0;
  }

  // Each imported DLL (upper case) with the names it is asked for.
  static std::map<std::string, std::set<std::string>> importTable() {
    std::map<std::string, std::set<std::string>> table;
    const IMAGE_DATA_DIRECTORY &imports =
        directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    EXPECT_GT(imports.Size, 0u);
    if (imports.Size == 0) {
      return table;
    }
    for (const IMAGE_IMPORT_DESCRIPTOR *d =
             at<IMAGE_IMPORT_DESCRIPTOR>(fileOffset(imports.VirtualAddress));
         d->Name != 0; d++) {
      std::string dll = at<char>(fileOffset(d->Name));
      std::transform(dll.begin(), dll.end(), dll.begin(), ::toupper);
      std::set<std::string> &names = table[dll];
      DWORD thunks =
          d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
      const bool wide = isPe32Plus();
      const ULONGLONG byOrdinal =
          wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
      for (size_t at_ = fileOffset(thunks);; at_ += wide ? 8 : 4) {
        ULONGLONG entry = wide ? *at<ULONGLONG>(at_) : *at<DWORD>(at_);
        if (entry == 0) {
          break;
        }
        if (entry & byOrdinal) {
          continue;
        }
        names.insert(
            at<IMAGE_IMPORT_BY_NAME>(fileOffset(static_cast<DWORD>(entry)))
                ->Name);
      }
    }
    return table;
  }
  static std::set<std::string> imports(const std::string &dll) {
    return importTable()[dll];
  }

  // A section's name; long names ("/N") stand in the COFF string table.
  static std::string sectionName(const IMAGE_SECTION_HEADER &s) {
    std::string name(reinterpret_cast<const char *>(s.Name),
                     strnlen(reinterpret_cast<const char *>(s.Name), 8));
    if (name.size() > 1 && name[0] == '/' && header->PointerToSymbolTable) {
      size_t strings = header->PointerToSymbolTable +
                       header->NumberOfSymbols * IMAGE_SIZEOF_SYMBOL;
      name = at<char>(strings + std::stoul(name.substr(1)));
    }
    return name;
  }
};

std::vector<char> Executable::file;
const IMAGE_FILE_HEADER *Executable::header = NULL;
const IMAGE_SECTION_HEADER *Executable::sections = NULL;

// The architecture the build was configured for, not the one this test
// happens to be compiled as.
TEST_F(Executable, IsAConsoleProgramForTheConfiguredArchitecture) {
  const std::string target = MINHATELA_TARGET_PROCESSOR;
  ASSERT_TRUE(target == "i686" || target == "x86_64") << target;
  if (target == "i686") {
    EXPECT_EQ(header->Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt32()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        << "not PE32";
  } else {
    EXPECT_EQ(header->Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt32()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        << "not PE32+";
  }
  EXPECT_TRUE(header->Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE);
  EXPECT_FALSE(header->Characteristics & IMAGE_FILE_DLL);
  EXPECT_EQ(nt32()->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

// Windows Vista (6.0) is the oldest Windows it is for, and the headers are
// where Windows reads that: its loader refuses an image whose subsystem
// version is above its own, and the operating system version beside it
// says the same (the linker's own are 4.0, Windows NT 4).
TEST_F(Executable, NeedsWindowsVistaOrLaterAndSaysSo) {
  const IMAGE_OPTIONAL_HEADER32 &o = nt32()->OptionalHeader;
  EXPECT_EQ(o.MajorOperatingSystemVersion, 6);
  EXPECT_EQ(o.MinorOperatingSystemVersion, 0);
  EXPECT_EQ(o.MajorSubsystemVersion, 6);
  EXPECT_EQ(o.MinorSubsystemVersion, 0);
}

// Two builds of one commit give the same bytes: nothing in the headers
// records when it was linked.
TEST_F(Executable, CarriesNoLinkTime) { EXPECT_EQ(header->TimeDateStamp, 0u); }

TEST_F(Executable, IsHardenedWithAslrAndNx) {
  WORD flags = nt32()->OptionalHeader.DllCharacteristics;
  EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  // Relocatable in fact, not only in name: ASLR needs the relocations.
  EXPECT_FALSE(header->Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_GT(directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
  // A 64-bit image is based above 4 GB, so that a pointer into it that
  // is cut to 32 bits anywhere cannot go unnoticed.
  if (isPe32Plus()) {
    EXPECT_GT(nt64()->OptionalHeader.ImageBase, 0xFFFFFFFFull);
  }
}

// The loader's flags, each by name, for the configured architecture: ASLR
// (with the whole 64-bit address space on 64-bit), DEP, terminal-server
// awareness, and on 32-bit the promise of no frame-based exception
// handlers, where the build makes it (where the code registers none, as
// seh_free_code_test checks). 64-bit exceptions are table-based, and the
// compiler's C++ exceptions use those tables, so the promise is not made
// there. No other flag: none that the program does not mean.
TEST_F(Executable, CarriesTheLoaderFlagsOfItsArchitecture) {
  static const struct {
    WORD bit;
    const char *name;
  } known[] = {
      {IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"},
      {IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, "DYNAMIC_BASE"},
      {IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY, "FORCE_INTEGRITY"},
      {IMAGE_DLLCHARACTERISTICS_NX_COMPAT, "NX_COMPAT"},
      {IMAGE_DLLCHARACTERISTICS_NO_ISOLATION, "NO_ISOLATION"},
      {IMAGE_DLLCHARACTERISTICS_NO_SEH, "NO_SEH"},
      {IMAGE_DLLCHARACTERISTICS_NO_BIND, "NO_BIND"},
      {IMAGE_DLLCHARACTERISTICS_APPCONTAINER, "APPCONTAINER"},
      {IMAGE_DLLCHARACTERISTICS_WDM_DRIVER, "WDM_DRIVER"},
      {IMAGE_DLLCHARACTERISTICS_GUARD_CF, "GUARD_CF"},
      {IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE, "TERMINAL_SERVER_AWARE"},
  };
  WORD flags = nt32()->OptionalHeader.DllCharacteristics;
  std::set<std::string> names;
  for (const auto &flag : known) {
    if (flags & flag.bit) {
      names.insert(flag.name);
      flags &= static_cast<WORD>(~flag.bit);
    }
  }
  EXPECT_EQ(flags, 0) << "flags with no name here";

  std::set<std::string> expected{"DYNAMIC_BASE", "NX_COMPAT",
                                 "TERMINAL_SERVER_AWARE"};
  if (std::string(MINHATELA_TARGET_PROCESSOR) == "i686") {
    if (MINHATELA_NO_SEH) {
      expected.insert("NO_SEH");
    }
  } else {
    expected.insert("HIGH_ENTROPY_VA");
  }
  EXPECT_EQ(names, expected);
}

// Code and data apart: no section both writable and executable, none
// writable and shared between processes, and the imports, which the loader
// writes, in no executable section.
TEST_F(Executable, KeepsCodeAndWritableDataApart) {
  for (WORD i = 0; i < header->NumberOfSections; i++) {
    const DWORD c = sections[i].Characteristics;
    const std::string name = sectionName(sections[i]);
    if (c & IMAGE_SCN_MEM_WRITE) {
      EXPECT_FALSE(c & IMAGE_SCN_MEM_EXECUTE) << name;
      EXPECT_FALSE(c & IMAGE_SCN_MEM_SHARED) << name;
    }
  }
  for (int entry : {IMAGE_DIRECTORY_ENTRY_IMPORT, IMAGE_DIRECTORY_ENTRY_IAT}) {
    const DWORD rva = directory(entry).VirtualAddress;
    ASSERT_NE(rva, 0u) << "directory " << entry;
    for (WORD i = 0; i < header->NumberOfSections; i++) {
      const IMAGE_SECTION_HEADER &s = sections[i];
      if (rva >= s.VirtualAddress &&
          rva < s.VirtualAddress + s.Misc.VirtualSize) {
        EXPECT_FALSE(s.Characteristics & IMAGE_SCN_MEM_EXECUTE)
            << "directory " << entry << " in " << sectionName(s);
      }
    }
  }
}

// Windows' own DLLs only. ADVAPI32 is there for the stack canary alone:
// the runtime seeds it from the system's random source at start-up, so
// these imports also show that the canary is in the image.
TEST_F(Executable, ImportsOnlySystemDlls) {
  std::set<std::string> dlls;
  for (const auto &dll : importTable()) {
    dlls.insert(dll.first);
  }
  EXPECT_EQ(dlls,
            (std::set<std::string>{"ADVAPI32.DLL", "GDI32.DLL", "KERNEL32.DLL",
                                   "MSVCRT.DLL", "USER32.DLL"}));
  EXPECT_EQ(imports("ADVAPI32.DLL"),
            (std::set<std::string>{"CryptAcquireContextA", "CryptGenRandom",
                                   "CryptReleaseContext"}));
}

TEST_F(Executable, CarriesNoDebugInformation) {
  for (WORD i = 0; i < header->NumberOfSections; i++) {
    std::string name = sectionName(sections[i]);
    EXPECT_NE(name.compare(0, 6, ".debug"), 0) << name;
    EXPECT_NE(name.compare(0, 6, ".zdebu"), 0) << name;
  }
  EXPECT_EQ(header->PointerToSymbolTable, 0u) << "a symbol table is left";
  EXPECT_EQ(directory(IMAGE_DIRECTORY_ENTRY_DEBUG).Size, 0u);
}

} // namespace
