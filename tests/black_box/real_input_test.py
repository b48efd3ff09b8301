#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""The monitor as a user meets it.

The built executable runs under Wine on the session's X display. It is driven
only with real input events (xdotool's mouse clicks and key presses, at the
positions the probe reads off the controls), and checked by what a user sees:
the value box's text and an X screenshot of the drawing area.

Run by CTest inside a Wine session; MINHATELA_EXE, PROBE_EXE and RESOURCE_H
name the program, the probe and the identifiers header.
"""

import re
import sys
import time
import unittest

from monitor import (BLACK, GREEN, Monitor, locale_environment, output,
                     period_in_columns, probe, segment_breaks,
                     trace_centres)


class RealInput(unittest.TestCase):
    def setUp(self):
        self.monitor = Monitor()
        self.addCleanup(self.monitor.end)

    def assert_sampling(self):
        """The readout keeps changing and the trace keeps moving (each
        waited for with a bound, as a busy machine may be slow to show it)."""
        before = self.monitor.drawing()
        for _ in range(3):
            self.monitor.wait_for_readout_change()
        value = float(self.monitor.readout())
        self.assertLessEqual(abs(value), 1.0)
        deadline = time.monotonic() + 10
        while self.monitor.drawing().rgb == before.rgb:
            self.assertLess(time.monotonic(), deadline, "the trace did not move")
            time.sleep(0.1)

    def assert_frozen(self):
        self.monitor.wait_until_still()
        shown, screen = self.monitor.readout(), self.monitor.drawing()
        time.sleep(0.7)
        self.assertEqual(self.monitor.readout(), shown)
        self.assertEqual(self.monitor.drawing().rgb, screen.rgb)

    def test_clicking_inicia_samples_and_clicking_para_freezes(self):
        self.assert_frozen()
        self.assertEqual(self.monitor.readout(), "")
        self.monitor.click("inicia")
        self.assert_sampling()
        self.monitor.click("para")
        self.assert_frozen()
        self.assertNotEqual(self.monitor.readout(), "")
        self.monitor.click("inicia")
        self.assert_sampling()

    def test_enter_presses_the_default_button_inicia(self):
        self.monitor.keys("Return")
        self.assert_sampling()

    def test_escape_leaves_the_dialog_open_and_unchanged(self):
        screen = self.monitor.drawing()
        self.monitor.keys("Escape")
        time.sleep(0.5)
        self.assertTrue(self.monitor.alive())
        self.assertEqual(self.monitor.readout(), "")
        self.assertEqual(self.monitor.drawing().rgb, screen.rgb)
        # Nor does it stop sampling.
        self.monitor.click("inicia")
        self.monitor.keys("Escape")
        self.assertTrue(self.monitor.alive())
        self.assert_sampling()

    def test_a_sampled_second_is_a_1_hz_cosine_across_the_band(self):
        self.monitor.click("inicia")
        # Until the flat start has scrolled out at the left edge, told by
        # the trace's rows in any colour: a wrong one fails below, at once.
        deadline = time.monotonic() + 30
        while True:
            image = self.monitor.drawing()
            left_edge = [tuple(y for y in range(image.height)
                               if image.at(x, y) != BLACK) for x in range(20)]
            if len(set(left_edge)) > 1 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        time.sleep(0.5)
        image = self.monitor.drawing()

        self.assertLessEqual(image.colours(), {GREEN, BLACK},
                             "the drawing area's colours (RGB) are not "
                             "the green trace's and the black background's")
        h = image.height + 1  # the scale's own height
        span, zero = 2 * h // 5, h // 2
        for x in range(image.width):
            rows = image.green_rows(x)
            self.assertTrue(rows, f"no trace in column {x}")
            self.assertGreaterEqual(min(rows), zero - span, f"column {x}")
            self.assertLessEqual(max(rows), zero + span, f"column {x}")
        # The top and the bottom tenth hold no trace at all.
        tenth = image.height // 10
        for y in list(range(tenth)) + list(range(image.height - tenth + 1,
                                                  image.height)):
            self.assertFalse([x for x in range(image.width)
                              if image.at(x, y) == GREEN], f"green on row {y}")

        # One column per tick and one period per second: a period spans as
        # many columns as the timer ticks in a second, 100 at 10 ms. Ticks
        # lost on a busy machine make it shorter, never longer, so a
        # screenshot that shows fewer than 85 is taken again, for up to a
        # minute: none of a 15 ms timer ever shows 85.
        periods = []
        deadline = time.monotonic() + 60
        while True:
            period = period_in_columns(image)
            self.assertIsNotNone(period, "less than a period shown")
            periods.append(period)
            if period >= 85 or time.monotonic() > deadline:
                break
            time.sleep(1.0)
            image = self.monitor.drawing()
        print(f"\n  a period spans {period} columns", flush=True)
        self.assertGreaterEqual(period, 85, f"periods seen: {periods}")
        self.assertLessEqual(period, 102)
        # Peaks reach the band's edges.
        b = trace_centres(image)
        self.assertLessEqual(min(b), zero - span + 2)
        self.assertGreaterEqual(max(b), zero + span - 2)

        # Frozen, so that no screenshot catches a paint half-way: each two
        # samples are joined by one straight segment, no gap and no step,
        # seen on the cosine's steep flanks.
        self.monitor.click("para")
        self.assert_frozen()
        image = self.monitor.drawing()
        gaps, steps, steep = segment_breaks(image)
        print(f"  {len(steps)} steps in {steep} steep pairs of columns",
              flush=True)
        self.assertEqual(len(gaps), 0, "\n".join(gaps[:10]))
        self.assertGreater(steep, image.width // 4,
                           "too few steep flanks to see the segments on")
        # A trace of straight segments shows a step only where two ticks
        # came close enough to sample one row, or a late one carried the
        # signal over a peak and nearly back: now and then, on a busy
        # machine. A trace of steps shows one at every steep pair.
        self.assertLess(len(steps), steep // 10, "\n".join(steps[:10]))


# The language of Brazilian users, whose program it is: Wine's own texts,
# the system menu's among them, are theirs where they run it.
PORTUGUESE = "pt_BR.UTF-8"
# The tests' own (cmake/wine-tests.cmake), which the Portuguese menu is told
# from: set here, whatever the locale the case is run in.
TESTS_LOCALE = "C.UTF-8"


def close_item(monitor):
    """The system menu's Close item, as the monitor's language writes it."""
    return monitor.probe.ask("closeitem").strip()


def close_item_in(locale):
    """The Close item, as a probe of its own reads it in `locale`."""
    return output("wine", probe(), "closeitem",
                  env=locale_environment(locale)).strip()


def close_from_the_system_menu(monitor):
    """Alt+Space, then the Close item's underlined letter."""
    key = re.search(r"&([^&])", close_item(monitor).replace("&&", ""))
    monitor.keys("alt+space", key[1].lower())


class Closing(unittest.TestCase):
    """Every way a user closes it ends the process with exit code 0."""

    def close_and_check(self, how, sampling, locale=None):
        monitor = Monitor(locale=locale)
        self.addCleanup(monitor.end)
        if sampling:
            monitor.click("inicia")
            monitor.wait_for_readout_change()
        how(monitor)
        self.assertEqual(monitor.exit_code(), 0)

    def close_idle_and_sampling(self, how, locale=None):
        for sampling in (False, True):
            with self.subTest(sampling=sampling):
                self.close_and_check(how, sampling, locale)

    def test_close_box(self):
        self.close_idle_and_sampling(
            lambda m: m.click_at(*m.layout["closebox"]))

    def test_alt_f4(self):
        self.close_idle_and_sampling(lambda m: m.keys("alt+F4"))

    def test_system_menu(self):
        self.close_idle_and_sampling(close_from_the_system_menu)

    def test_system_menu_in_portuguese(self):
        def close(monitor):
            # The menu is another language's than the tests' own, or the
            # case proves nothing of Portuguese.
            shown, ours = close_item(monitor), close_item_in(TESTS_LOCALE)
            if shown == ours:
                self.fail(f"its precondition failed, not the program: "
                          f"Wine's system menu reads {shown!r} in "
                          f"{PORTUGUESE} as in {TESTS_LOCALE}")
            close_from_the_system_menu(monitor)
        # Once, sampling: the language is the menu's, whatever the dialog does.
        self.close_and_check(close, True, PORTUGUESE)

    def test_wm_close(self):
        self.close_idle_and_sampling(lambda m: output("wine", probe(), "close"))


def cases(suite):
    """Every case of the suite, as Class.test_name."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test.id().split(".", 1)[1]


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        # The build registers one test per case, as listed here.
        loader = unittest.defaultTestLoader
        print("\n".join(cases(loader.loadTestsFromModule(sys.modules[__name__]))))
    else:
        unittest.main(verbosity=2)
