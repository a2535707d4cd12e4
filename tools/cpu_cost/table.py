#!/usr/bin/env python3
"""The CPU cost table from the probe's two runs.

usage: table.py ICOUNT_OUTPUT TRACE_LOG DISASSEMBLY

ICOUNT_OUTPUT: what the probe printed under -icount (exact instruction counts).
TRACE_LOG:     QEMU's -singlestep -d exec,nochain log of the same probe (every instruction).
DISASSEMBLY:   arm-none-eabi-objdump -d of the probe.

Instructions come from -icount. Cycles per instruction come from the trace: each executed
instruction is weighed with the Cortex-M0's cycle counts (ARM DDI 0432C, table 3-1: most
instructions 1, loads and stores 2, LDM/STM/PUSH/POP 1+N, POP with PC 4+N, BL 4, BX/BLX 3,
B 3 when taken and 1 when not; no wait states), so each routine gets the factor of its own
instruction mix. The cycles per byte or item are then instructions per item x that factor.
"""
import re
import sys


def parse_disassembly(path):
    insn = {}
    pat = re.compile(r"^\s*([0-9a-f]+):\s+([0-9a-f]{4})(?: ([0-9a-f]{4}))?\s+(\S+)\s*(.*)$")
    for text in open(path):
        m = pat.match(text)
        if not m:
            continue
        addr = int(m.group(1), 16)
        size = 4 if m.group(3) else 2
        insn[addr] = (size, m.group(4).lower(), m.group(5).lower())
    return insn


def reg_count(ops):
    m = re.search(r"\{([^}]*)\}", ops)
    if not m:
        return 1
    n = 0
    for part in m.group(1).split(","):
        part = part.strip()
        if "-" in part:
            a, b = part.split("-")
            n += int(b.strip()[1:]) - int(a.strip()[1:]) + 1
        elif part:
            n += 1
    return n


CONDS = ("eq", "ne", "cs", "cc", "hs", "lo", "mi", "pl", "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le")


def cycles(mn, ops, taken):
    mn = mn.split(".")[0]
    if mn == "bl":
        return 4
    if mn in ("bx", "blx"):
        return 3
    if mn == "b":
        return 3
    if mn.startswith("b") and mn[1:] in CONDS:
        return 3 if taken else 1
    if mn == "push":
        return 1 + reg_count(ops)
    if mn == "pop":
        return 1 + reg_count(ops) + (3 if "pc" in ops else 0)
    if mn.startswith("ldm") or mn.startswith("stm"):
        return 1 + reg_count(ops)
    if mn.startswith("ldr") or mn.startswith("str"):
        return 2
    if mn in ("mov", "add") and ops.startswith("pc"):
        return 3
    if mn == "msr":
        return 4
    if mn == "mrs":
        return 3
    if mn in ("dmb", "dsb", "isb"):
        return 4
    return 1


def trace_segments(trace_path, insn, ticks_addr):
    """Instructions and cycles between consecutive entries into ticks()."""
    pcs = []
    pat = re.compile(r"\[[0-9a-f]+/([0-9a-f]+)/")
    for text in open(trace_path):
        m = pat.search(text)
        if m:
            pcs.append(int(m.group(1), 16))
    marks = [i for i, pc in enumerate(pcs) if pc == ticks_addr]
    segs = []
    for a, b in zip(marks, marks[1:]):
        n = 0
        cyc = 0
        for i in range(a, b):
            pc = pcs[i]
            if pc not in insn:
                continue
            size, mn, ops = insn[pc]
            taken = pcs[i + 1] != pc + size
            n += 1
            cyc += cycles(mn, ops, taken)
        segs.append((n, cyc))
    # Measured spans are the odd ones out of each pair of reads (read, expression, read).
    return segs[0::2]


def main():
    icount_path, trace_path, dis_path = sys.argv[1:4]
    insn = parse_disassembly(dis_path)
    ticks_addr = None
    for text in open(dis_path):
        m = re.match(r"^([0-9a-f]+) <(_ZN12_GLOBAL__N_15ticksEv|.*ticks.*)>:", text)
        if m:
            ticks_addr = int(m.group(1), 16)
            break
    if ticks_addr is None:
        sys.exit("table.py: no ticks() in the probe")
    segs = trace_segments(trace_path, insn, ticks_addr)
    # segs[0] is the baseline (an empty call); then one per measurement, in the probe's order.
    base_n, base_c = segs[0]
    segs = [(n - base_n, c - base_c) for n, c in segs[1:]]

    rows = []
    fmts = []
    fixed = []
    k = 0
    for text in open(icount_path):
        f = text.split()
        if not f:
            continue
        if f[0] == "size":
            name, n1, i1, n2, i2 = f[1], int(f[2]), int(f[3]), int(f[4]), int(f[5])
            (tn1, tc1), (tn2, tc2) = segs[k], segs[k + 1]
            k += 2
            per = (i2 - i1) / (n2 - n1)
            factor = (tc2 - tc1) / (tn2 - tn1) if tn2 != tn1 else 1.0
            rows.append((name, per, factor, (i2 - i1, tn2 - tn1)))
        elif f[0] == "format":
            tn, tc = segs[k]
            k += 1
            fmts.append((f[1], int(f[2]), int(f[3]), tc / tn if tn else 1.0))
        elif f[0] == "fixed":
            tn1, tc1 = segs[k]
            tn2, tc2 = segs[k + 1]
            k += 2
            fixed.append((f[1], int(f[2]), (tc1 + tc2) / (tn1 + tn2)))

    print("%-18s %12s %8s %12s" % ("routine", "insn/item", "cyc/insn", "cycles/item"))
    for name, per, factor, check in rows:
        print("%-18s %12.2f %8.2f %12.2f" % (name, per, factor, per * factor))
        if abs(check[0] - check[1]) > max(8, check[0] // 200):
            print("  (trace and icount disagree: %d against %d instructions)" % (check[1], check[0]))

    # Formatting: a fixed part per call and a part per character, by least squares.
    xs = [c for _, c, _, _ in fmts]
    ys = [i * fac for _, _, i, fac in fmts]
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    a = my - b * mx
    print()
    print("%-18s %6s %10s %8s %10s %10s" % ("format", "chars", "insn", "cyc/insn", "cycles", "fit"))
    for (name, c, i, fac), y in zip(fmts, ys):
        print("%-18s %6d %10d %8.2f %10.0f %10.0f" % (name, c, i, fac, y, a + b * c))
    print("format: %.0f cycles per call + %.1f cycles per character" % (a, b))
    print()
    for name, i, fac in fixed:
        print("%-18s %12d insn %8.2f cyc/insn %10.0f cycles" % (name, i, fac, i * fac))


if __name__ == "__main__":
    main()
