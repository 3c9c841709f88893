#!/usr/bin/env python3
"""Writes large symbol files that show how the symbol-file reader scales.

  bench/lexica/make_large_sym.py mux N FILE    one message with N multiplexer rows (one [section] each)
  bench/lexica/make_large_sym.py enum N FILE   one value table with N values, used by one variable

Measure a reading with, for example:
  /usr/bin/time -v build/release/bin/kalvo inspect FILE --json > /dev/null
Both must take time (and memory) in proportion to N: double N, double the time.
"""
import sys


def mux_file(n):
    # A 16-bit multiplexer switch holds values up to 65535; beyond that the value repeats with
    # another data length would clash, so larger files take a 32-bit switch.
    bits = 16 if n <= 65536 else 32
    lines = ["FormatVersion=6.0 // Do not edit this line!", 'Title="mux rows"', "", "{SENDRECEIVE}", ""]
    for i in range(n):
        lines += ["[Frame]", "ID=100h" if i == 0 else None, "Len=8",
                  "Mux=Row%d 0,%d %d" % (i, bits, i),
                  "Var=v%d unsigned %d,8" % (i, bits), ""]
    return "\n".join(l for l in lines if l is not None) + "\n"


def enum_file(n):
    values = ", ".join('%d="Value %d"' % (i, i) for i in range(n))
    return "\n".join([
        "FormatVersion=6.0 // Do not edit this line!", 'Title="enum values"', "",
        "{ENUMS}", "Enum=Big(%s)" % values, "",
        "{SENDRECEIVE}", "", "[Frame]", "ID=100h", "Len=8", "Var=v unsigned 0,32 /e:Big", ""])


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("mux", "enum"):
        sys.exit(__doc__)
    n = int(sys.argv[2])
    text = mux_file(n) if sys.argv[1] == "mux" else enum_file(n)
    with open(sys.argv[3], "w", newline="\r\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
