#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The mutant run: builds the program with each of a list of small
deliberate faults and runs the tests against it. Every mutant must be
killed, that is, some test must fail on it; the run reports which tests
killed each one and exits non-zero if any mutant survives.

    scripts/mutants.py [NAME ...]     (default: every mutant)

It works in copies of the sources under build/mutants (what git tracks, as
it is in the working tree: scripts/copy-sources.sh), so the tree it is
started from is left alone; their Wine sessions copy this checkout's
prefix. It runs the 32-bit build's tests but those labelled soak, bench,
desktop, rig and licence, which no mutant below needs (and the licence
check reads a checkout, which a copy is not). It takes about eight minutes
on 15 cores; run it after changing the program or a test, before the change
lands.

Each mutant's build and test output is kept in build/mutants/results/
NAME.log, and its CTest run's Test.xml in NAME.xml. A mutant is killed by
the tests that failed on it, as that file lists them; a run that fails
with none listed is an error. Where every one of them timed out (stopped at
its time by its session or by CTest, as their codes say), the tests run
once more (NAME.again.log and .xml), and the mutant counts as killed only
if they fail again. The table says how each mutant died.
"""

import glob
import os
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "lib"))
import ctest_records  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "mutants")
SOURCE = "src/main.cpp"
RESULTS = os.path.join(WORK, "results")
EXCLUDED_LABELS = "^(soak|bench|desktop|rig|licence)$"

CLASS = "// The one object behind the main dialog.\nclass MinhaTela {"
INICIA = "    case ID_BOTAO_INICIA:\n"
TICK_COUNT = "    DWORD ms = GetTickCount();\n"
LINE_TO = ("      LineTo(hDCCompatible, static_cast<int>(i),\n"
           "             calcula_y(data[i], span, zero));\n")

# Each mutant: a name, what it breaks, and its edits of the program's source
# (text that must stand there exactly once, and what replaces it).
MUTANTS = [
    ("period-15ms", "the timer period",
     [("SetTimer(hwndDlg, ID_TIMER0, timerPeriodo, NULL)",
       "SetTimer(hwndDlg, ID_TIMER0, 15, NULL)")]),
    ("period-50ms", "the timer period",
     [("SetTimer(hwndDlg, ID_TIMER0, timerPeriodo, NULL)",
       "SetTimer(hwndDlg, ID_TIMER0, 50, NULL)")]),
    ("period-11ms", "the timer period as SetTimer is given it",
     [("SetTimer(hwndDlg, ID_TIMER0, timerPeriodo, NULL)",
       "SetTimer(hwndDlg, ID_TIMER0, 11, NULL)")]),
    ("frequency-2hz", "the signal's frequency",
     [("frequencia(1.0)", "frequencia(2.0)")]),
    ("window-one-short", "the window length",
     [("labelRect.right - labelRect.left + 1 > i",
       "labelRect.right - labelRect.left > i")]),
    ("shift-to-the-right", "the shift",
     [("    data.erase(data.begin());\n    data.push_back(valor);\n",
       "    data.pop_back();\n    data.insert(data.begin(), valor);\n")]),
    ("reset-on-inicia", "no reset on Inicia",
     [(INICIA, INICIA +
       "      std::fill(data.begin(), data.end(), 0.0);\n")]),
    ("inicializa-again-on-inicia", "no reset on Inicia",
     [(INICIA, INICIA + "      inicializa(hwndDlg);\n")]),
    ("back-fill-on-inicia", "no back-fill on Inicia",
     [(CLASS, "static DWORD ultimoTick = 0;\n" + CLASS),
      (TICK_COUNT, TICK_COUNT + "    ultimoTick = ms;\n"),
      (INICIA, INICIA +
       "      for (DWORD m = ultimoTick + 10; ultimoTick != 0 &&\n"
       "           m < GetTickCount(); m += 10) {\n"
       "        atualiza_sinal(m / 1000.0);\n"
       "      }\n")]),
    ("phase-from-inicia", "the phase origin",
     [(CLASS, "static DWORD origemDaFase = 0;\n" + CLASS),
      (INICIA, INICIA + "      origemDaFase = GetTickCount();\n"),
      (TICK_COUNT, "    DWORD ms = GetTickCount() - origemDaFase;\n")]),
    ("tick-count-signed", "t past 2^31 ms of uptime",
     [(TICK_COUNT, "    int ms = static_cast<int>(GetTickCount());\n")]),
    ("tick-count-64-bit", "t restarting at the wrap at 2^32 ms",
     [(TICK_COUNT, "    ULONGLONG ms = GetTickCount64();\n")]),
    ("other-timer-ids-count", "only timer 0 ticks",
     [("if (idTimer != ID_TIMER0) {", "if (idTimer > 1) {")]),
    ("phase-in-double", "the phase formed in extended precision",
     [("    const long double doisPi = 6.283185307179586;\n"
       "    long double argumento = frequencia * doisPi * t;\n",
       "    const double doisPi = 6.283185307179586;\n"
       "    double argumento = frequencia * doisPi * t;\n")]),
    ("exponent-two-digits", "the readout's exponent width",
     [("std::string::size_type largura = dois ? 2 : 3;",
       "std::string::size_type largura = 2;")]),
    ("exponent-digits-up-to-3", "the PRINTF_EXPONENT_DIGITS rule",
     [("variavel[0] <= '2'", "variavel[0] <= '3'")]),
    ("exponent-digits-empty-means-two", "the PRINTF_EXPONENT_DIGITS rule",
     [("bool dois = variavel != NULL && variavel[0] >= '0' && "
       "variavel[0] <= '2';",
       "bool dois = variavel != NULL && (variavel[0] == '\\0' ||\n"
       "        (variavel[0] >= '0' && variavel[0] <= '2'));")]),
    ("exponent-digits-looked-up-once", "the PRINTF_EXPONENT_DIGITS rule",
     [('const char *variavel = std::getenv("PRINTF_EXPONENT_DIGITS");',
       'static const char *variavel = std::getenv("PRINTF_EXPONENT_DIGITS");')]),
    ("tiny-readout-fixed", "the quarter-period readout",
     [("    std::string::size_type e = texto.find('e');\n",
       "    if (std::fabs(valor) < 1e-4 && valor != 0) {\n"
       "      return \"0.00\";\n"
       "    }\n"
       "    std::string::size_type e = texto.find('e');\n")]),
    ("decimal-comma", "the readout's decimal point",
     [("#include <cmath>\n", "#include <algorithm>\n#include <cmath>\n"),
      ("    std::string texto = ss.str();\n",
       "    std::string texto = ss.str();\n"
       "    std::replace(texto.begin(), texto.end(), '.', ',');\n")]),
    ("row-in-double", "the extended-precision row (0.2 on row 78)",
     [("long double y = v * static_cast<long double>(-span) + zero;",
       "double y = v * static_cast<double>(-span) + zero;")]),
    ("row-one-lower", "the rows of the trace",
     [("    return static_cast<int>(y);\n",
       "    return static_cast<int>(y) + 1;\n")]),
    ("samples-as-lone-dots", "the segment joining two samples",
     [(LINE_TO, "      LineTo(hDCCompatible, static_cast<int>(i),\n"
       "             calcula_y(data[i - 1], span, zero));\n"
       "      MoveToEx(hDCCompatible, static_cast<int>(i),\n"
       "               calcula_y(data[i], span, zero), NULL);\n")]),
    ("samples-as-steps", "the segment joining two samples",
     [(LINE_TO, "      LineTo(hDCCompatible, static_cast<int>(i),\n"
       "             calcula_y(data[i - 1], span, zero));\n" + LINE_TO)]),
    ("colour-254", "the trace colour",
     [("RGB(0, 255, 0)", "RGB(0, 254, 0)")]),
    ("band-90-percent", "the band",
     [("altura * 0.8 / 2.0", "altura * 0.9 / 2.0")]),
    ("placeholder-left-visible", "the placeholder covered",
     [("BitBlt(hDC, 0, 0, w, h, hDCCompatible, 0, 0, SRCCOPY);",
       "BitBlt(hDC, 0, 0, w, h / 2, hDCCompatible, 0, 0, SRCCOPY);")]),
    ("tick-erases", "the tick's repaint without erasing",
     [("    InvalidateRect(hwndDlg, NULL, FALSE);\n    return 1;\n",
       "    InvalidateRect(hwndDlg, NULL, TRUE);\n    return 1;\n")]),
    ("no-repaint-without-a-tick", "the frozen repaint",
     [(CLASS, "static bool pintar = false;\n" + CLASS),
      ("    InvalidateRect(hwndDlg, NULL, FALSE);\n    return 1;\n",
       "    InvalidateRect(hwndDlg, NULL, FALSE);\n    pintar = true;\n"
       "    return 1;\n"),
      ("    PAINTSTRUCT ps;\n",
       "    PAINTSTRUCT ps;\n"
       "    if (!pintar) {\n"
       "      BeginPaint(labelWnd, &ps);\n"
       "      EndPaint(labelWnd, &ps);\n"
       "      return;\n"
       "    }\n"
       "    pintar = false;\n")]),
    ("leaked-dc", "the paint's drawing objects",
     [("    DeleteDC(hDCCompatible);\n", "")]),
    ("leaked-bitmap", "the paint's drawing objects",
     [("    DeleteObject(hBmp);\n", "")]),
    ("leaked-pen", "the paint's drawing objects",
     [("    DeleteObject(hLinePen);\n", "")]),
    ("bitmap-deleted-before-its-dc", "no object deleted while selected",
     [("    DeleteDC(hDCCompatible);\n    DeleteObject(hBmp);\n",
       "    DeleteObject(hBmp);\n    DeleteDC(hDCCompatible);\n")]),
    ("pen-deleted-while-selected", "no object deleted while selected",
     [("    SelectObject(hDCCompatible, hPenOld);\n", "")]),
    ("no-endpaint", "BeginPaint matched by EndPaint",
     [("    EndPaint(labelWnd, &ps);\n", "")]),
    ("box-caption", "the message box's caption",
     [('MessageBoxA(NULL, final, "MessageBoxf", MB_OK);',
       'MessageBoxA(NULL, final, "MessageBox", MB_OK);')]),
    ("box-buttons", "the message box's buttons",
     [('MessageBoxA(NULL, final, "MessageBoxf", MB_OK);',
       'MessageBoxA(NULL, final, "MessageBoxf", MB_OKCANCEL);')]),
    ("box-icon", "the message box has no icon",
     [('MessageBoxA(NULL, final, "MessageBoxf", MB_OK);',
       'MessageBoxA(NULL, final, "MessageBoxf", MB_OK | MB_ICONWARNING);')]),
    ("box-system-modal", "the message box's window (Wine makes it topmost)",
     [('MessageBoxA(NULL, final, "MessageBoxf", MB_OK);',
       'MessageBoxA(NULL, final, "MessageBoxf", MB_OK | MB_SYSTEMMODAL);')]),
    ("box-topmost", "MB_OK alone (Wine ignores MB_TOPMOST)",
     [('MessageBoxA(NULL, final, "MessageBoxf", MB_OK);',
       'MessageBoxA(NULL, final, "MessageBoxf", MB_OK | MB_TOPMOST);')]),
    ("unbounded-vsprintf", "the bounded formatting",
     [("std::vsnprintf(final, sizeof final, format, args);",
       "std::vsprintf(final, format, args);")]),
    ("escape-ends-the-dialog", "Esc is ignored",
     [("    default:\n      return 0;\n    }\n  }\n",
       "    case IDCANCEL:\n      EndDialog(hwndDlg, 0);\n      return 1;\n"
       "    default:\n      return 0;\n    }\n  }\n")]),
    ("destroyed-not-ended", "the dialog ended by EndDialog",
     [("EndDialog(hwndDlg, 0);", "DestroyWindow(hwndDlg);")]),
    ("exit-code-1", "exit code 0",
     [("EndDialog(hwndDlg, 0);", "EndDialog(hwndDlg, 1);")]),
    ("para-does-not-stop", "Para stops",
     [("      KillTimer(hwndDlg, ID_TIMER0);\n      return 1;\n",
       "      return 1;\n")]),
    ("destroy-keeps-the-timer", "WM_DESTROY kills the timer",
     [("    KillTimer(hwndDlg, MinhaTela::ID_TIMER0);\n    PostQuitMessage(0);\n",
       "    PostQuitMessage(0);\n")]),
]


def run(command, cwd, log):
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        return subprocess.run(command, cwd=cwd, stdout=out,
                              stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL).returncode


def copy_sources(tree):
    if os.path.exists(tree):
        shutil.rmtree(tree)
    subprocess.run([os.path.join(ROOT, "scripts", "copy-sources.sh"), tree],
                   check=True)


def way(test):
    """How a failed test failed: by running past its time (CTest's limit,
    or its session's a minute before, exit code 124), or otherwise."""
    if test.exit_code == "Timeout" or test.exit_value == 124:
        return "timed out"
    return "failed"


class Worker:
    def __init__(self, index, jobs):
        self.tree = os.path.join(WORK, f"tree-{index}")
        self.jobs = str(jobs)
        self.build = os.path.join(self.tree, "build", "win32")
        self.log = os.path.join(WORK, f"tree-{index}.log")

    def prepare(self):
        copy_sources(self.tree)
        open(self.log, "w").close()
        with open(os.path.join(self.tree, SOURCE)) as f:
            self.original = f.read()
        ok = (run(["cmake", "--preset", "win32",
                   "-DMINHATELA_DESKTOP_TEST=OFF"], self.tree, self.log) == 0
              and self.make(self.log)
              and self.test(os.path.join(WORK, os.path.basename(self.tree)))[0]
              == 0)
        self.ready = ok

    def make(self, log):
        return run(["cmake", "--build", self.build, "-j", self.jobs],
                   self.tree, log) == 0

    def test(self, stem):
        """Runs the tests, with stem.log and stem.xml (CTest's Test.xml) of
        their own. Returns CTest's exit code and the failed tests' ways, by
        name."""
        with open(stem + ".log", "a") as out:
            rc, tests = ctest_records.run(
                self.build, ["ctest", "-j", self.jobs, "-LE", EXCLUDED_LABELS],
                out, keep=stem + ".xml", cwd=self.tree)
        return rc, {name: way(t) for name, t in tests.items() if t.failed}

    def try_mutant(self, mutant):
        """The mutant's verdict, how it died, and the tests that failed on
        it (with their ways), each run's log and Test.xml in RESULTS."""
        name, _, edits = mutant
        text = self.original
        for old, new in edits:
            if text.count(old) != 1:
                return "the program no longer has this mutant's text", "", {}
            text = text.replace(old, new)
        path = os.path.join(self.tree, SOURCE)
        with open(path, "w") as f:
            f.write(text)
        stem = os.path.join(RESULTS, name)
        for old in glob.glob(stem + ".*"):
            os.remove(old)
        try:
            if not self.make(stem + ".log"):
                return "does not build", "", {}
            rc, killers = self.test(stem)
            if rc != 0 and killers and set(killers.values()) == {"timed out"}:
                # A test that runs past its time may only have been slow:
                # the mutant counts as killed if its tests fail once more.
                first = killers
                rc, killers = self.test(stem + ".again")
                if rc == 0:
                    return "SURVIVED its second try", "timed out once", first
                if set(killers.values()) == {"timed out"}:
                    return "killed", "timed out, twice", killers
            if rc == 0:
                return "SURVIVED", "", {}
            if not killers:
                return (f"CTest failed ({rc}) with no failed test: see "
                        f"{os.path.relpath(stem, ROOT)}.log"), "", {}
            return "killed", "failed", killers
        finally:
            with open(path, "w") as f:
                f.write(self.original)


def main():
    chosen = sys.argv[1:]
    known = [m[0] for m in MUTANTS]
    unknown = [name for name in chosen if name not in known]
    if unknown:
        print(f"usage: {sys.argv[0]} [NAME ...]\n"
              f"unknown mutants: {' '.join(unknown)}\n"
              f"known: {' '.join(known)}", file=sys.stderr)
        return 2
    mutants = [m for m in MUTANTS if not chosen or m[0] in chosen]
    # The copies' sessions use this checkout's prefix, booted once here.
    os.environ["WINE_SESSION_PREFIXES"] = os.path.join(ROOT, "build", "wine")
    subprocess.run([os.path.join(ROOT, "scripts", "wine-session.sh"),
                    "--prepare"], check=True)
    cores = len(os.sched_getaffinity(0))
    count = max(1, min(len(mutants), cores // 5))
    workers = [Worker(i, max(2, cores // count)) for i in range(count)]
    os.makedirs(RESULTS, exist_ok=True)
    print(f"{len(mutants)} mutants, {count} builds side by side", flush=True)
    threads = [threading.Thread(target=w.prepare) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    broken = [w.log for w in workers if not w.ready]
    if broken:
        print(f"The unmutated program fails its tests: see {' '.join(broken)}",
              file=sys.stderr)
        return 2

    results, lock = {}, threading.Lock()
    queue = list(mutants)

    def work(worker):
        while True:
            with lock:
                if not queue:
                    return
                mutant = queue.pop(0)
            verdict, how, killers = worker.try_mutant(mutant)
            with lock:
                results[mutant[0]] = (mutant[1], verdict, how, killers)
                print(f"  {mutant[0]}: {verdict}{f' ({how})' if how else ''}"
                      f" {' '.join(killers)}", flush=True)

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    print("\n| mutant | breaks | result | how | failed on it |\n"
          "|---|---|---|---|---|")
    for name, _, _ in mutants:
        breaks, verdict, how, killers = results[name]
        tests = ", ".join(test if way == "failed" else f"{test} ({way})"
                          for test, way in killers.items())
        print(f"| {name} | {breaks} | {verdict} | {how} | {tests} |")
    survivors = [n for n, (_, v, _, _) in results.items() if v != "killed"]
    if survivors:
        print(f"\nNot killed: {' '.join(survivors)}", file=sys.stderr)
        return 1
    print(f"\nAll {len(mutants)} mutants killed.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
