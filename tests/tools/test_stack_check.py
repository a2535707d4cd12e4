#!/usr/bin/env python3
"""The worst-case stack check over small call graphs written as GCC writes them: the sum of
the four nested chains, and each way the check must refuse to guess (a call through a
pointer with no listed targets, a library function with no frame, recursion, a reserve
too small)."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import stack_check  # noqa: E402


def node(title, size=None, file="fw.cpp"):
    if size is None:
        return f'node: {{ title: "{title}" label: "{title}\\n{file}:1:1" shape : ellipse }}'
    return f'node: {{ title: "{title}" label: "void {title}()\\n{file}:1:1\\n{size} bytes (static)" }}'


def edge(src, dst):
    return f'edge: {{ sourcename: "{src}" targetname: "{dst}" label: "fw.cpp:9:9" }}'


# A small image: start-up and main loop, SysTick, two interrupts, the hard fault.
BASE = {
    "fw.cpp": [
        node("Reset_Handler", 8), node("main", 16), node("task", 100), node("leaf", 40),
        node("SysTick_Handler", 16), node("UART0_IRQHandler", 24), node("ETH_IRQHandler", 56),
        node("Default_Handler", 0), node("HardFault_Handler", 24), node("memcpy"),
        edge("Reset_Handler", "main"), edge("main", "task"), edge("task", "leaf"),
        edge("task", "memcpy"), edge("HardFault_Handler", "leaf"),
    ],
}
TABLE = "frame memcpy 16\n"
# 8 + 16 + 100 + 40, SysTick 16, ETH 56, hard fault 24 + 40, three exception frames.
BASE_WORST = 164 + 16 + 56 + 64 + 96


def run(files, table=TABLE, reserve=2048, dev_fun=""):
    with tempfile.TemporaryDirectory() as d:
        for name, lines in files.items():
            with open(os.path.join(d, name + ".ci"), "w") as f:
                f.write('graph: { title: "x"\n' + "\n".join(lines) + "\n}\n")
        with open(os.path.join(d, "table.txt"), "w") as f:
            f.write(table)
        with open(os.path.join(d, "dev_fun.cpp"), "w") as f:
            f.write(dev_fun)
        report = os.path.join(d, "report.txt")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            rc = stack_check.main(["stack_check.py", "--reserve", str(reserve), "--table", os.path.join(d, "table.txt"),
                                   "--dev-fun", os.path.join(d, "dev_fun.cpp"), "--report", report, d])
        worst = None
        if os.path.exists(report):
            with open(report) as f:
                worst = int(f.read().split()[1])
        return rc, worst, out.getvalue()


def with_lines(*extra, file="fw.cpp"):
    files = {k: list(v) for k, v in BASE.items()}
    files.setdefault(file, []).extend(extra)
    return files


class StackCheck(unittest.TestCase):
    def test_worst_is_the_four_nested_chains_with_their_exception_frames(self):
        rc, worst, out = run(BASE)
        self.assertEqual(rc, 0, out)
        self.assertEqual(worst, BASE_WORST)
        self.assertIn("Reset_Handler 8 > main 16 > task 100 > leaf 40", out)

    def test_reserve_smaller_than_the_worst_fails(self):
        self.assertEqual(run(BASE, reserve=BASE_WORST)[0], 0)
        rc, _, out = run(BASE, reserve=BASE_WORST - 1)
        self.assertEqual(rc, 1)
        self.assertIn("exceeds the reserve", out)

    def test_each_unknown_fails_the_check(self):
        cases = [
            ("a pointer call without listed targets", with_lines(edge("task", "__indirect_call")), TABLE,
             "task: call through a function pointer"),
            ("a library function without a frame", with_lines(node("strlen"), edge("leaf", "strlen")), TABLE,
             "strlen: not compiled here"),
            ("a stand-in of the chip library without a frame",
             with_lines(node("GPIOA_SetBits", 0, "chip_stubs.cpp"), edge("leaf", "GPIOA_SetBits")), TABLE,
             "GPIOA_SetBits: a stand-in"),
            ("recursion", with_lines(edge("leaf", "task")), TABLE, "recursion: task > leaf > task"),
            ("a listed target that is not in the image", with_lines(edge("task", "__indirect_call")),
             TABLE + "calls task gone\n", "listed target gone"),
        ]
        for what, files, table, message in cases:
            with self.subTest(what):
                rc, _, out = run(files, table)
                self.assertEqual(rc, 1, out)
                self.assertIn(message, out)

    def test_listed_frames_and_targets_count_in_the_chain(self):
        # A stand-in's own frame says nothing about the library: the table's frame counts.
        rc, worst, out = run(with_lines(node("GPIOA_SetBits", 0, "chip_stubs.cpp"), edge("leaf", "GPIOA_SetBits")),
                             TABLE + "frame GPIO?_* 24\n")
        self.assertEqual((rc, worst), (0, BASE_WORST + 2 * 24), out)  # below leaf in main and fault chains
        # A pointer call reaches every listed target; a wildcard that matches nothing is fine.
        rc, worst, out = run(with_lines(node("big", 300), edge("task", "__indirect_call")),
                             TABLE + "calls task big _GLOBAL__sub_I_*\n")
        self.assertEqual((rc, worst), (0, BASE_WORST + 300 - 40), out)
        # `none`: nothing on the chip sets that pointer.
        rc, worst, out = run(with_lines(edge("task", "__indirect_call")), TABLE + "calls task none\n")
        self.assertEqual((rc, worst), (0, BASE_WORST), out)

    def test_library_function_that_calls_back_carries_its_callbacks_on_its_frame(self):
        # The network library's main task calls a receive callback of the firmware.
        files = with_lines(node("CH57xNET_MainTask", 0, "chip_stubs.cpp"), node("on_datagram", 500),
                           edge("task", "CH57xNET_MainTask"))
        table = TABLE + "frame CH57xNET_MainTask 256\n"
        rc, worst, out = run(files, table)
        self.assertEqual((rc, worst), (0, BASE_WORST + 256 - 40), out)
        rc, worst, out = run(files, table + "calls CH57xNET_MainTask on_datagram\n")
        self.assertEqual((rc, worst), (0, BASE_WORST + 256 + 500 - 40), out)
        self.assertIn("CH57xNET_MainTask 256 > on_datagram 500", out)

    def test_device_function_slots_reach_every_function_in_the_table(self):
        dev_fun = ("const Dev_Fun_Entry Dev_Fun_Table[] = {\n  {KIND_NONE, {.polling = nullptr}},\n"
                   "  {KIND_PROCESSING, {.processing = Panel_Process}},\n"
                   "  {KIND_PROCESSING, {.processing = Dimmer_Process}},\n};\n")
        files = with_lines(node("Dev_Fun_Call_Processing", 16), node("Panel_Process", 64), node("Dimmer_Process", 400),
                           edge("task", "Dev_Fun_Call_Processing"), edge("Dev_Fun_Call_Processing", "__indirect_call"))
        rc, worst, out = run(files, TABLE + "calls Dev_Fun_Call_Processing dev_fun:processing\n", dev_fun=dev_fun)
        self.assertEqual((rc, worst), (0, BASE_WORST + 16 + 400 - 40), out)

    def test_static_function_is_taken_from_the_callers_file(self):
        # Two files, each with its own static `fetch`; a.cpp's pointer call means a.cpp's.
        a = "a.cpp:_ZN12_GLOBAL__N_15fetchEv"
        b = "b.cpp:_ZN12_GLOBAL__N_15fetchEv"
        files = with_lines(node("reader", 8, "a.cpp"), node(a, 32, "a.cpp"), edge("task", "reader"),
                           edge("reader", "__indirect_call"), file="a.cpp")
        files["b.cpp"] = [node(b, 900, "b.cpp")]
        rc, worst, out = run(files, TABLE + "calls reader fetch\n")
        self.assertEqual((rc, worst), (0, BASE_WORST + 8 + 32 - 40), out)


if __name__ == "__main__":
    unittest.main()
