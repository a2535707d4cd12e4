#!/usr/bin/env python3
"""The format check of the firmware sources: what the chip image's integer-only printf
cannot print is rejected wherever it stands in a string literal, and nothing else is."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import check_formats  # noqa: E402


def found(source):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
        f.write(source)
    try:
        return [what for _, what in check_formats.findings(f.name)]
    finally:
        os.unlink(f.name)


class FormatCheck(unittest.TestCase):
    def test_rejects_64_bit_and_floating_point_conversions(self):
        cases = [
            ('printf("%lld", v);', ["%lld"]),
            ('printf("%8.lld [%6.llu]", a, b);', ["%8.lld", "%6.llu"]),
            ('printf("%jd %jx", a, b);', ["%jd", "%jx"]),
            ('printf("%f %5.2f %e %G %a %Lf", x);', ["%f", "%5.2f", "%e", "%G", "%a", "%Lf"]),
            ('printf("%" PRIu64 " %" PRIdMAX, a, b);', ["PRIu64", "PRIdMAX"]),
            ('printf("a \\" b %llx", v);', ["%llx"]),  # an escaped quote does not end the literal
            ('log("x"\n    "%llu", v);', ["%llu"]),  # on a later line of a call
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(found(source), expected)

    def test_accepts_what_the_integer_printf_prints(self):
        for source in [
            'printf("%d %u %lu %ld %02X %08lx %s %c %p %-6.3d", a);',
            'printf("100%% done, %%f is literal");',
            'x = a % b; y = (c %f);',  # the remainder operator outside any literal
            '// printf("%lld") in a comment\n/* "%f" */',
            "char q = '\"'; printf(\"%u\", q);",  # a quote in a character literal opens no string
            'uint32_t PRIVATE64 = 0;',
        ]:
            with self.subTest(source=source):
                self.assertEqual(found(source), [])

    def test_the_firmware_passes(self):
        self.assertEqual(check_formats.main(["check_formats.py"]), 0)


if __name__ == "__main__":
    unittest.main()
