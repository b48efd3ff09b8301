#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 the Minha Tela authors
#
# SPDX-License-Identifier: MIT

"""Tick counts at which the readout tells how the phase was formed.

The controller forms the phase 2*pi*f*t in extended precision (64-bit
significand) and rounds it to double once; formed in double precision
throughout, the phase is rounded once, straight to 53 bits. The two differ
by one unit in the last place where the double rounding goes the other
way, and near a zero of the cosine that unit is seen in the readout.

This works the readout out exactly, apart from the program and the
platform: the products as exact fractions, rounded to 64 or 53 bits, half
to even, and the cosine with 60 decimal digits. A platform's cosine is no
correctly rounded one near a zero of a large phase (the x87's FCOS, which
MinGW's cos uses, reduces the phase by a 66-bit pi), so each digit that a
cosine within --error of the true one could change is printed as "?".
It keeps the tick counts whose readout in double precision differs from
that pattern, and prints them as C++ table rows: tick count, readout, and
the readout in double precision in a comment.

    phase_cases.py [--error BITS] [--count N] FROM_MS TO_MS

From an hour to the tick count's wrap (3600000 4294967295) it takes about
five minutes: the tick counts beside a zero crossing show a unit only past
2^24 radians of phase, about 31 days of uptime.

    phase_cases.py [--error BITS] --at UPTIME_MS...

prints the rows for the given times since the machine started, which may
pass the 32-bit tick count's wrap at 2^32 ms (49.7 days): the tick count
the program reads is the uptime modulo 2^32. Each row's comment has what a
program would show that read the tick count as a signed 32-bit number, and
one that read the 64-bit count, which does not wrap.
"""

import argparse
import decimal
import re
from fractions import Fraction

TWO_PI = Fraction(6.283185307179586)  # the double the program names
FREQUENCY = Fraction(1)

decimal.getcontext().prec = 60
D = decimal.Decimal


def pi():
    # Machin's formula: pi = 16 atan(1/5) - 4 atan(1/239).
    def atan_inverse(n):
        total, term, k, sign = D(0), D(1) / n, 1, 1
        while term != 0:
            total += sign * term / k
            term /= n * n
            k += 2
            sign = -sign
        return total

    return 16 * atan_inverse(D(5)) - 4 * atan_inverse(D(239))


PI = pi()


def rounded(value, bits):
    """value (a Fraction) rounded to `bits` significant bits, half to even."""
    if value == 0:
        return Fraction(0)
    sign = -1 if value < 0 else 1
    magnitude = abs(value)
    exponent = (magnitude.numerator.bit_length()
                - magnitude.denominator.bit_length())
    if Fraction(2) ** exponent > magnitude:
        exponent -= 1
    scale = Fraction(2) ** (bits - 1 - exponent)
    scaled = magnitude * scale
    whole = scaled.numerator // scaled.denominator
    rest = scaled - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    return sign * whole / scale


def cosine(x):
    """cos of the Fraction x, as a Decimal of 60 digits."""
    x = D(x.numerator) / D(x.denominator)
    x = x % (2 * PI)
    total, term, k = D(0), D(1), 0
    while abs(term) > D(10) ** -70:
        total += term
        term = -term * x * x / ((k + 1) * (k + 2))
        k += 2
    return total


def readout(value):
    """The six-digit text of the double nearest to `value`, as printf's %g
    with three exponent digits."""
    as_double = float(rounded(Fraction(value), 53))
    text = "%.6g" % as_double
    mantissa, e, exponent = text.partition("e")
    if e:
        text = mantissa + "e" + exponent[0] + exponent[1:].rjust(3, "0")
    return text


def pattern(low, high):
    """The readout that every value in [low, high] shows, with "?" for each
    digit that is not the same for all of them; None if the texts differ
    in more than digits."""
    a, b = readout(low), readout(high)
    if len(a) != len(b):
        return None
    shown = ""
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            rest = a[i:]
            mantissa_end = rest.find("e") if "e" in rest else len(rest)
            if not rest[:mantissa_end].replace(".", "").isdigit():
                return None
            if a[i + mantissa_end:] != b[i + mantissa_end:]:
                return None
            shown += re.sub("[0-9]", "?", rest[:mantissa_end])
            shown += rest[mantissa_end:]
            return shown
        shown += x
    return shown


def matches(text, shown):
    return len(text) == len(shown) and all(
        s in ("?", c) if c.isdigit() else s == c for c, s in zip(text, shown))


WRAP = 2 ** 32


def phases(ms):
    """The phase at tick count ms: formed in extended precision and rounded
    to double once, as the program does, and in double throughout."""
    t = rounded(Fraction(ms, 1000), 53)
    extended = rounded(rounded(FREQUENCY * TWO_PI * t, 64), 53)
    double = rounded(FREQUENCY * TWO_PI * t, 53)
    return extended, double


def shown_at(phase, error_bits):
    """The readout's pattern for a phase, "?" for each digit that a cosine
    within the error could change."""
    value = cosine(phase)
    error = D(float(abs(phase))) * D(2) ** -error_bits
    return pattern(value - error, value + error)


def print_rows_at(uptimes, error_bits):
    for uptime in uptimes:
        shown = shown_at(phases(uptime % WRAP)[0], error_bits)
        tick = uptime % WRAP
        signed = tick - WRAP if tick >= WRAP // 2 else tick
        print('    TickCase{%uull, "%s"}, // signed: %s, 64-bit: %s'
              % (uptime, shown, readout(cosine(phases(signed)[0])),
                 readout(cosine(phases(uptime)[0]))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--error", type=int, default=64,
                        help="the platform's cosine is taken to be within "
                        "|phase| * 2**-ERROR of the true one (default 64: "
                        "the x87's FCOS reduces by a 66-bit pi)")
    parser.add_argument("--count", type=int, default=4,
                        help="cases of each kind (default 4)")
    parser.add_argument("--at", type=int, nargs="+", metavar="UPTIME_MS",
                        help="print the rows at these uptimes instead")
    parser.add_argument("first", type=int, nargs="?")
    parser.add_argument("last", type=int, nargs="?")
    arguments = parser.parse_args()
    if arguments.at:
        print_rows_at(arguments.at, arguments.error)
        return
    if arguments.last is None:
        parser.error("FROM_MS and TO_MS, or --at, are needed")

    # At a zero crossing (250 or 750 modulo 1000) the cosine is only the
    # phase's rounding error, so one unit turns even its sign; a tick count
    # beside one shows a unit in its sixth digit only far past an hour.
    found = {250: 0, 249: 0}
    for k in range(arguments.first // 500, arguments.last // 500 + 1):
        for offset in (249, 250, 251):
            ms = 500 * k + offset
            kind = 250 if offset == 250 else 249
            if not arguments.first <= ms <= arguments.last:
                continue
            if found[kind] == arguments.count:
                continue
            extended, double = phases(ms)
            if extended == double:
                continue
            shown = shown_at(extended, arguments.error)
            in_double = readout(cosine(double))
            if shown is None or matches(in_double, shown):
                continue
            print('    TickCase{%uu, "%s"}, // in double: %s'
                  % (ms, shown, in_double))
            found[kind] += 1
        if all(n == arguments.count for n in found.values()):
            break


if __name__ == "__main__":
    main()
