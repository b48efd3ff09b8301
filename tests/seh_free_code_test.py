#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The 32-bit image's NO_SEH flag tells Windows the truth: it is set
where, and only where, the image's code registers no frame-based exception
handler. Set, Windows would refuse a handler that the code registers; not
set on code that registers none, the image would forgo the protection.

Usage: seh_free_code_test.py OBJDUMP IMAGE MAP

On 32-bit Windows a function registers a handler by linking a record into
the list that starts at offset 0 of its thread's information block, the
address fs:0; every compiler and the MinGW-w64 headers' __try1 do it with
an fs-relative access to offset 0. So every instruction of the image's
code that uses the fs segment is read from its disassembly, and each must
be at a fixed offset other than 0. The code is what the linker's MAP of the
image lists as code in the code section: the linker puts tables there too
(constructor lists, C++ exception tables; where, depends on the linker's
version), and their bytes are no instructions. An access at an offset the
code computes (fs:(%eax)) fails too, as it could be 0. Where the code loads the
block's own address (fs:0x18, what NtCurrentTeb() reads) into a register,
the instructions that follow may use that register only at a non-zero
offset, until it is overwritten or the code branches. Code that carried the
block's address further, or asked the system for it, would not be seen:
none of this program's does, and no compiler registers a handler that way.
"""
import re
import struct
import subprocess
import sys

TEB_SELF = 0x18
JUMPS = re.compile(r"^(j[a-z]+|call[lw]?|ret[lw]?|loop[a-z]*|iret[lw]?)$")
NO_WRITE = re.compile(r"^(cmp|test|push|bt)[a-z]*$")
MEMORY = re.compile(
    r"^(?:%[a-z]s:)?(?P<disp>-?(?:0x[0-9a-f]+|\d+))?"
    r"\((?P<base>%[a-z0-9]+)?(?:,(?P<index>%[a-z0-9]+)(?:,\d)?)?\)$")
FS = re.compile(r"^%fs:(?P<disp>-?(?:0x[0-9a-f]+|\d+))?(?P<rest>\(.*\))?$")
INSTRUCTION = re.compile(r"^\s*(?P<address>[0-9a-f]+):\s+(?P<text>\S.*)$")


def operands(text):
    """The comma-separated operands, commas inside parentheses kept."""
    parts, depth, current = [], 0, ""
    for c in text:
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        depth += {"(": 1, ")": -1}.get(c, 0)
        current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def number(text):
    return int(text, 0) if text else 0


# The code section's parts that are code, by their names in the map; any
# other part (.ctors, .gcc_except_table, a LONG of a list ...) is data.
CODE = re.compile(r"^\.(text|init|fini)([.$].*)?$")
# A part's place: its address and size, and what it comes from.
PLACED = re.compile(r"^\s+0x(?P<address>[0-9a-f]+)\s+0x(?P<size>[0-9a-f]+)\b")


def code_ranges(map_file):
    """The code section's ranges of code, and how many of its bytes are
    data: each part in turn, as "NAME 0xADDRESS 0xSIZE FILE" (the place on
    the next line after a long name), padding ("*fill*") joining the code
    around it; a "*(pattern)" line is no part, and a part with no name (LONG
    0x0) is data."""
    with open(map_file, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    first = next((i for i, line in enumerate(lines)
                  if re.match(r"^\.text\s+0x", line)), None)
    if first is None:
        sys.exit(f"no code section in {map_file}")
    ranges, data, name, joinable = [], 0, None, False
    for line in lines[first + 1:]:
        if re.match(r"^\S", line):
            break  # the next output section
        named = re.match(r"^ (?P<name>(?!\*\()\S+)(?P<rest>.*)$", line)
        if named:
            name, line = named["name"], named["rest"]
        placed = PLACED.match(line)
        if not placed:
            if not named:
                name = None
            continue
        begin = int(placed["address"], 16)
        end = begin + int(placed["size"], 16)
        if name == "*fill*":
            pass
        elif name and CODE.match(name):
            if joinable:
                ranges[-1] = (ranges[-1][0], end)
            else:
                ranges.append((begin, end))
            joinable = True
        else:
            data += end - begin
            joinable = False
        name = None
    if not ranges:
        sys.exit(f"no code in {map_file}'s code section")
    return [(b, e) for b, e in ranges if e > b], data


def claims_no_seh(image):
    """Whether the PE header's DLL characteristics carry NO_SEH (0x400)."""
    with open(image, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{image} is not a PE image")
    # The optional header follows the 20-byte file header; its DLL
    # characteristics are at offset 70 in a PE32 one.
    (characteristics,) = struct.unpack_from("<H", data, pe + 24 + 70)
    return bool(characteristics & 0x400)


def main(objdump, image, map_file):
    ranges, data = code_ranges(map_file)
    listing = ""
    for start, end in ranges:
        listing += subprocess.run(
            [objdump, "-d", "--no-show-raw-insn", f"--start-address={start:#x}",
             f"--stop-address={end:#x}", image],
            check=True, capture_output=True, text=True).stdout
    # GNU objdump says pei-i386, LLVM's coff-i386.
    if not re.search(r"file format (pei|coff)-i386", listing):
        sys.exit(f"{image} is not a 32-bit Windows image:\n{listing[:300]}")

    faults, seen, count = [], [], 0
    teb = set()  # registers that hold the block's own address
    for line in listing.splitlines():
        m = INSTRUCTION.match(line)
        if not m:
            teb.clear()  # a new section or function
            continue
        address = m["address"]
        text = re.sub(r"\s+(#|<).*$", "", m["text"])
        mnemonic, *rest = text.split(None, 1)
        ops = operands(rest[0] if rest else "")
        count += 1
        where = f"{address}: {text}"

        for op in ops:
            fs = FS.match(op)
            if fs:
                seen.append(where)
                if fs["rest"]:
                    faults.append(f"{where}  (fs at an offset the code computes)")
                elif number(fs["disp"]) == 0:
                    faults.append(f"{where}  (the handler list, fs:0)")
                continue
            mem = MEMORY.match(op)
            if mem and (mem["base"] in teb or mem["index"] in teb):
                if mem["index"] in teb or number(mem["disp"]) == 0:
                    faults.append(f"{where}  (the handler list, through the "
                                  "block's own address)")

        if JUMPS.match(mnemonic):
            teb.clear()
            continue
        if len(ops) < 2 or NO_WRITE.match(mnemonic):
            continue
        source, target = ops[0], ops[-1]
        fs = FS.match(source)
        if mnemonic.startswith("mov") and fs and not fs["rest"] and \
                number(fs["disp"]) == TEB_SELF:
            teb.add(target)
        elif mnemonic.startswith("mov") and source in teb:
            teb.add(target)
        else:
            teb.discard(target)

    if count < 1000:
        sys.exit(f"only {count} instructions disassembled from {image}")
    spans = ", ".join(f"{b:#x} to {e:#x}" for b, e in ranges)
    print(f"{count} instructions from {spans} ({data} bytes of tables in the "
          f"code section left out), {len(seen)} fs-relative:")
    for s in seen:
        print(f"  {s}")
    claimed = claims_no_seh(image)
    if faults:
        print("code that may register a frame-based exception handler:")
        for f in faults:
            print(f"  {f}")
        if claimed:
            sys.exit("but the header marks the image NO_SEH")
        print("and the header makes no NO_SEH claim")
        return
    print("none reaches the handler list at fs:0")
    if not claimed:
        sys.exit("but the header does not mark the image NO_SEH")
    print("and the header marks the image NO_SEH")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
