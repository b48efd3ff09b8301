// The built executable's headers: the kind of program it is, what it
// imports, and the hardening the loader applies to it.
#include "support/beside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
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

  // The optional header, in the width this test was built for: the
  // executable beside it comes from the same build.
  static const IMAGE_NT_HEADERS *nt() {
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(
        reinterpret_cast<const char *>(header) - 4);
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

TEST_F(Executable, IsAConsoleProgramForTheTargetArchitecture) {
  if (sizeof(void *) == 4) {
    EXPECT_EQ(header->Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        << "not PE32";
  } else {
    EXPECT_EQ(header->Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        << "not PE32+";
  }
  EXPECT_TRUE(header->Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE);
  EXPECT_FALSE(header->Characteristics & IMAGE_FILE_DLL);
  EXPECT_EQ(nt()->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

TEST_F(Executable, IsHardenedWithAslrAndNx) {
  WORD flags = nt()->OptionalHeader.DllCharacteristics;
  EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  EXPECT_TRUE(flags & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
  // Relocatable in fact, not only in name: ASLR needs the relocations.
  EXPECT_FALSE(header->Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
  EXPECT_GT(
      nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size,
      0u);
}

TEST_F(Executable, ImportsOnlySystemDlls) {
  const IMAGE_DATA_DIRECTORY &imports =
      nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_GT(imports.Size, 0u);
  std::set<std::string> dlls;
  for (const IMAGE_IMPORT_DESCRIPTOR *d =
           at<IMAGE_IMPORT_DESCRIPTOR>(fileOffset(imports.VirtualAddress));
       d->Name != 0; d++) {
    std::string name = at<char>(fileOffset(d->Name));
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    dlls.insert(name);
  }
  EXPECT_EQ(dlls, (std::set<std::string>{"GDI32.DLL", "KERNEL32.DLL",
                                         "MSVCRT.DLL", "USER32.DLL"}));
}

TEST_F(Executable, CarriesNoDebugInformation) {
  for (WORD i = 0; i < header->NumberOfSections; i++) {
    std::string name = sectionName(sections[i]);
    EXPECT_NE(name.compare(0, 6, ".debug"), 0) << name;
    EXPECT_NE(name.compare(0, 6, ".zdebu"), 0) << name;
  }
  EXPECT_EQ(header->PointerToSymbolTable, 0u) << "a symbol table is left";
  EXPECT_EQ(
      nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG].Size, 0u);
}

} // namespace
