#!/usr/bin/env python3
"""Rejects printf formats that the chip image cannot print.

The Cortex-M0 image links picolibc's integer-only printf: it has no floating-point
conversions and prints 64-bit arguments truncated to 32 bits (the arguments after them then
shift). So no string literal of the firmware may hold a conversion with the length
modifiers ll, j or L, or a floating-point conversion (f F e E g G a A), and no code may
name an <inttypes.h> macro for 64-bit or maximum-width values (PRIu64, PRIdMAX, ...).
%% is a plain percent sign.

Usage: check_formats.py [DIR_OR_FILE...]   (default: firmware/ beside this script's folder)
Prints one line per finding (file:line: the conversion) and exits 1 when there is any.
"""
import os
import re
import sys

CONVERSION = re.compile(r"%([-+ #0']*)(\*|\d+)?(\.(\*|\d*))?(hh|h|ll|l|j|z|t|L)?([a-zA-Z%])?")
WIDE_MACRO = re.compile(r"\bPRI[diouxX](LEAST|FAST)?(64|MAX)\b")
BAD_LENGTHS = {"ll", "j", "L"}
FLOAT_CONVERSIONS = set("fFeEgGaA")
SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".hpp")


def split_code(text):
    """Yields (kind, line, content) for the code and the string literals of a C/C++ text,
    comments and character literals left out. kind is 'code' or 'string'."""
    i, line, n = 0, 1, len(text)
    code_start, code_line = 0, 1
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            yield "code", code_line, text[code_start:i]
            j = text.find("\n", i)
            i = n if j < 0 else j
            code_start, code_line = i, line
        elif text.startswith("/*", i):
            yield "code", code_line, text[code_start:i]
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            line += text.count("\n", i, j)
            i = j
            code_start, code_line = i, line
        elif c == '"' or c == "'":
            yield "code", code_line, text[code_start:i]
            start_line = line
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if c == '"':
                yield "string", start_line, text[i + 1 : j]
            i = j + 1
            code_start, code_line = i, line
        else:
            if c == "\n":
                line += 1
            i += 1
    yield "code", code_line, text[code_start:]


def findings(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for kind, line, content in split_code(text):
        if kind == "code":
            for m in WIDE_MACRO.finditer(content):
                yield line + content.count("\n", 0, m.start()), m.group(0)
            continue
        for m in CONVERSION.finditer(content):
            length, conv = m.group(5), m.group(6)
            if conv == "%" and m.group(0) == "%%":
                continue
            if length in BAD_LENGTHS or (conv is not None and conv in FLOAT_CONVERSIONS):
                yield line, m.group(0)


def sources(args):
    for a in args:
        if os.path.isdir(a):
            for root, _, files in os.walk(a):
                for name in sorted(files):
                    if name.endswith(SOURCE_SUFFIXES):
                        yield os.path.join(root, name)
        else:
            yield a


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    args = argv[1:] or [os.path.join(here, "..", "firmware")]
    bad = 0
    for path in sources(args):
        for line, what in findings(path):
            print(f"{os.path.relpath(path)}:{line}: format '{what}' cannot be printed by the chip image's printf")
            bad += 1
    if bad:
        print(f"check_formats: {bad} format(s) rejected (64-bit and floating-point values are not printed on the chip)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
