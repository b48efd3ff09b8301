// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// Long runs on the real dialog: many paints and ticks leave the window's
// length, the process's GDI objects and its memory where they were.
#include "support/program.h"

#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Wine's ntdll exports its version; Windows' does not.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != NULL && GetProcAddress(ntdll, "wine_get_version") != NULL;
}

// Wine's GDI handle table for this process: 0x10000 entries of 24 bytes,
// the object's type in byte 14 (0 while the entry is free). The PEB points
// at it; in a 32-bit process on 64-bit Wine, the 64-bit PEB does, which the
// 32-bit TEB's GdiBatchCount field links to through the 64-bit TEB.
const BYTE *current_teb() {
  // GCC 12 takes the 32-bit NtCurrentTeb's fs:[0x18] read for an
  // out-of-bounds access.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  return reinterpret_cast<const BYTE *>(NtCurrentTeb());
#pragma GCC diagnostic pop
}

const BYTE *gdi_handle_table() {
  const BYTE *teb = current_teb();
  const BYTE *peb = reinterpret_cast<const BYTE *>(
      reinterpret_cast<const TEB *>(teb)->ProcessEnvironmentBlock);
  const size_t tableOffset = sizeof(void *) == 8 ? 0xF8 : 0x94;
  const BYTE *table = *reinterpret_cast<const BYTE *const *>(peb + tableOffset);
  if (table == NULL && sizeof(void *) == 4) {
    ULONG teb64 = *reinterpret_cast<const ULONG *>(teb + 0xF70);
    if (teb64 != 0) {
      UINT64 peb64 = *reinterpret_cast<const UINT64 *>(
          reinterpret_cast<const BYTE *>(static_cast<UINT_PTR>(teb64)) + 0x60);
      UINT64 table64 = *reinterpret_cast<const UINT64 *>(
          reinterpret_cast<const BYTE *>(static_cast<UINT_PTR>(peb64)) + 0xF8);
      table = reinterpret_cast<const BYTE *>(static_cast<UINT_PTR>(table64));
    }
  }
  return table;
}

// The GDI objects of this process that are alive: as Windows counts them,
// and under Wine the entries in use of its handle table (Wine 8's and 10's
// GetGuiResources answer 0, the call not implemented; the table's offsets
// mean something else on Windows).
size_t gdi_objects_in_use() {
  if (!under_wine()) {
    return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  }
  const BYTE *table = gdi_handle_table();
  if (table == NULL) {
    ADD_FAILURE() << "no GDI handle table found";
    return 0;
  }
  const size_t entries = 0x10000;
  const size_t entrySize = 24;
  const size_t typeOffset = 14;
  size_t used = 0;
  for (size_t i = 0; i < entries; i++) {
    if (table[i * entrySize + typeOffset] != 0) {
      used++;
    }
  }
  return used;
}

// The bytes allocated from this process's heaps and not freed: every busy
// block of every heap, the C runtime's included. A leaked allocation stays
// counted to the byte (Wine 10 counts small blocks by the groups it carves
// them from), where committed memory only moves by pages and heap segments.
size_t heap_bytes_in_use() {
  // Where the process has more heaps than the list holds, it grows to
  // their number and they are asked for again.
  std::vector<HANDLE> heaps(16);
  for (;;) {
    DWORD count =
        GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    bool fitted = count <= heaps.size();
    heaps.resize(count);
    if (fitted) {
      break;
    }
  }
  size_t used = 0;
  for (HANDLE heap : heaps) {
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heap, &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
        used += entry.cbData;
      }
    }
    HeapUnlock(heap);
  }
  return used;
}

// Memory committed to this process (Wine leaves PrivateUsage at 0).
size_t committed_bytes() {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(),
                       reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                       sizeof counters);
  return counters.PagefileUsage;
}

// The ticks run in parts, side by side in processes of their own
// (GoogleTest's shards), and their number is the tree's (tests/CMakeLists.txt):
// half a million ticks and a hundred thousand paints in one tree, fewer in the
// others, but never so few that a leak of 16 bytes a tick stays under the
// heaps' slack (TheHeapCountSeesSixteenBytesLeakedPerTick fails then).
const int kTickParts = MINHATELA_SOAK_TICK_PARTS;
const int kTicksPerPart = MINHATELA_SOAK_TICKS / kTickParts;
const int kPaints = MINHATELA_SOAK_PAINTS;

// What the heaps' own bookkeeping may move by (a few hundred bytes, seen
// over tens of thousands of ticks); a leak of 16 bytes a tick over a part
// (160 KB at 10000 ticks) is well above it.
const size_t kHeapSlack = 64 * 1024;
static_assert(16u * kTicksPerPart > 2 * kHeapSlack,
              "a part's ticks must be able to leak twice the heaps' slack");
// Committed memory, for what is not a heap block: growth that the heaps'
// segments and the platform's caches settling may explain.
const size_t kMemorySlack = 1024 * 1024;

void report_growth(const char *what, size_t heapBefore, size_t heapAfter,
                   size_t before, size_t after) {
  std::printf("  %s: heap bytes in use %zu -> %zu, committed memory %zu -> "
              "%zu bytes\n",
              what, heapBefore, heapAfter, before, after);
}

class Soak : public LiveDialog {
protected:
  // A paint of the drawing area through the dialog procedure. (The whole
  // dialog's repaint, its buttons' and value box's included, would take
  // several times as long and soak the platform's controls, not the painter.)
  void paint() {
    InvalidateRect(tela.labelWnd, NULL, FALSE);
    ASSERT_EQ(send(WM_PAINT, 0), FALSE);
  }
};

TEST_F(Soak, TheGdiCountSeesAPaintThatLeaksADcAndABitmap) {
  paint();
  const size_t before = gdi_objects_in_use();
  ASSERT_GT(before, 0u);
  std::vector<HGDIOBJ> leaked;
  for (int i = 0; i < 50; i++) {
    // A paint that forgets its clean-up: the DC and the bitmap stay.
    PAINTSTRUCT ps;
    HDC hDC = BeginPaint(tela.labelWnd, &ps);
    HDC hDCCompatible = CreateCompatibleDC(hDC);
    HBITMAP hBmp = CreateCompatibleBitmap(hDC, 10, 10);
    SelectObject(hDCCompatible, hBmp);
    EndPaint(tela.labelWnd, &ps);
    leaked.push_back(hDCCompatible);
    leaked.push_back(hBmp);
  }
  EXPECT_EQ(gdi_objects_in_use() - before, 100u);
  for (size_t i = 0; i < leaked.size(); i += 2) {
    DeleteDC(static_cast<HDC>(leaked[i]));
    DeleteObject(leaked[i + 1]);
  }
  EXPECT_EQ(gdi_objects_in_use(), before);
}

// Wine 10's heaps, once one has served many blocks of a size, serve that
// size from groups of blocks that are busy blocks of their own (the
// low-fragmentation heap), and keep some emptied groups for reuse: the
// first such blocks freed, the count stays tens of KB above where it was
// (Wine 8's heaps come back to the byte). Made and freed again, the same
// blocks leave it where the first ones did. So the count starts here after
// a round of them, as the soak's counts start after ticks of warm-up.
TEST_F(Soak, TheHeapCountSeesSixteenBytesLeakedPerTick) {
  std::vector<void *> leaked(kTicksPerPart);
  const auto leak = [&leaked] {
    for (void *&p : leaked) {
      p = std::malloc(16);
    }
  };
  const auto release = [&leaked] {
    for (void *p : leaked) {
      std::free(p);
    }
  };
  const size_t first = heap_bytes_in_use();
  leak();
  release();
  const size_t before = heap_bytes_in_use();
  leak();
  const size_t after = heap_bytes_in_use();
  release();
  const size_t freed = heap_bytes_in_use();
  std::printf("  blocks of 16 bytes, one per tick of a part, made and freed: "
              "heap bytes in use %zu -> %zu; made again %zu, freed again "
              "%zu\n",
              first, before, after, freed);
  EXPECT_GE(after - before, 16u * kTicksPerPart);
  EXPECT_GT(after - before, kHeapSlack);
  EXPECT_EQ(freed, before);
}

TEST_F(Soak, TheCommittedCountSeesCommittedPages) {
  const size_t before = committed_bytes();
  const size_t size = 2 * kMemorySlack;
  void *pages =
      VirtualAlloc(NULL, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(pages, static_cast<void *>(NULL));
  // Written to: Wine counts a committed page once it is touched.
  std::memset(pages, 1, size);
  EXPECT_GE(committed_bytes() - before, size);
  VirtualFree(pages, 0, MEM_RELEASE);
  EXPECT_LT(committed_bytes(), before + kMemorySlack);
}

TEST_F(Soak, PaintsLeaveGdiObjectsAndMemoryAsTheyWere) {
  sample_for(200);
  for (int i = 0; i < 1000; i++) {
    paint();
  }
  const size_t length = tela.data.size();
  const size_t objects = gdi_objects_in_use();
  const size_t heap = heap_bytes_in_use();
  const size_t memory = committed_bytes();

  for (int i = 0; i < kPaints; i++) {
    paint();
  }
  std::printf("  %d paints, %d ticks in %d parts\n", kPaints,
              kTicksPerPart * kTickParts, kTickParts);
  report_growth("the paints", heap, heap_bytes_in_use(), memory,
                committed_bytes());
  EXPECT_EQ(tela.data.size(), length);
  EXPECT_EQ(gdi_objects_in_use(), objects);
  EXPECT_LT(heap_bytes_in_use(), heap + kHeapSlack);
  EXPECT_LT(committed_bytes(), memory + kMemorySlack);
}

class Ticks : public Soak, public ::testing::WithParamInterface<int> {};

TEST_P(Ticks, KeepTheWindowLengthGdiObjectsAndMemory) {
  for (int i = 0; i < 1000; i++) {
    send(WM_TIMER, MinhaTela::ID_TIMER0);
  }
  pump(dialog);
  const size_t length = tela.data.size();
  const size_t objects = gdi_objects_in_use();
  const size_t heap = heap_bytes_in_use();
  const size_t memory = committed_bytes();

  for (int i = 1; i <= kTicksPerPart; i++) {
    ASSERT_EQ(send(WM_TIMER, MinhaTela::ID_TIMER0), 1);
    if (i % 1000 == 0) {
      pump(dialog); // the paints that the ticks ask for
    }
  }
  report_growth("one part's ticks", heap, heap_bytes_in_use(), memory,
                committed_bytes());
  EXPECT_EQ(tela.data.size(), length);
  EXPECT_EQ(gdi_objects_in_use(), objects);
  EXPECT_LT(heap_bytes_in_use(), heap + kHeapSlack);
  EXPECT_LT(committed_bytes(), memory + kMemorySlack);
  EXPECT_NE(readout(), "");
}

INSTANTIATE_TEST_SUITE_P(Parts, Ticks, ::testing::Range(0, kTickParts));

} // namespace
