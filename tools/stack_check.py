#!/usr/bin/env python3
"""Worst-case stack depth of the Cortex-M0 image, checked against its stack reserve.

The cm0 build compiles every object with -fstack-usage -fcallgraph-info=su, so GCC writes a
<object>.ci call graph beside each object: every function with its frame in bytes, every
call it makes, and a placeholder for each call through a function pointer. This script
joins those graphs and computes the deepest chain of frames from each entry point:

  worst = main chain                       (Reset_Handler: start-up, main, the main loop)
        + 32 + SysTick_Handler chain       (lowest priority: it interrupts only the loop)
        + 32 + deepest priority-0 handler  (every *_IRQHandler and Default_Handler: they
                                            preempt SysTick, not each other)
        + 32 + HardFault_Handler chain     (preempts everything)

32 bytes is the exception frame the core stacks on entry (r0-r3, r12, lr, pc, xPSR). The
check fails when worst exceeds the stack reserve (_stack_reserve of the image), when a chain
is recursive, when a frame is dynamic and unbounded, when a called function has no frame
(a library function missing from the table), and when a call through a function pointer
has no listed targets.

The table (tools/stack_table.txt, one entry a line, '#' starts a comment):

  frame NAME BYTES
      A function whose code is not compiled here: a library function (picolibc, libgcc)
      or a stand-in of the chip or network library (platform/cortex-m0/chip_stubs.cpp,
      whose own frames say nothing about the real library). BYTES is the most stack it
      uses, the functions it calls included.
  calls CALLER TARGET...
      The functions that a call through a function pointer in CALLER can reach; for a
      library function, the firmware functions it calls back (receive callbacks). A target
      `dev_fun:KIND` stands for every function that firmware/bus/dev_fun.cpp puts into
      Dev_Fun_Table as `.KIND = function`; `none` says that nothing on the chip sets the
      pointer (say why in a comment).

Names are written as in the source, without parameters or namespace ("line_setup",
"Dev_Fun_Call_Processing"); ? and * are wildcards. A static function is looked up in the
caller's own file first.

To extend it:
  - a device family that puts its functions into Dev_Fun_Table needs nothing here: the
    dev_fun: targets of Dev_Fun_Call_* pick them up from the table's source;
  - a new call through a function pointer: add `calls <function that makes the call>
    <every function the pointer can hold>` (the failure names the caller and the line);
  - a new library function: add `frame <name> <bytes>`, measured from its code in the
    linked image (push and sub sp of its prologue, plus the deepest function it calls).

Usage: stack_check.py --elf IMAGE --table TABLE --dev-fun SOURCE [--report FILE]
[--show FUNCTION]... DIR...   (each DIR is searched for *.ci files; --reserve BYTES in
place of --elf). Prints the worst depth and its parts; exit 1 on failure.
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys

EXCEPTION_FRAME = 32
INDIRECT = "__indirect_call"
STUB_FILE = "chip_stubs.cpp"

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "([^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)" label: "([^"]*)"')
SIZE = re.compile(r"(\d+) bytes \(([a-z,]+)\)")


class Fail(Exception):
    pass


class Graph:
    def __init__(self):
        self.frames = {}      # title -> (bytes, kind) for functions compiled here
        self.files = {}       # title -> source file of its definition
        self.calls = {}       # title -> [(target title, where)]
        self.readable = {}    # title -> readable name
        self.by_name = {}     # readable name -> [titles defined here]

    def load(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for line in lines:
            m = NODE.match(line)
            if m:
                title, label = m.groups()
                parts = label.split("\\n")
                size = SIZE.search(label)
                if size and len(parts) >= 2:
                    self.frames[title] = (int(size.group(1)), size.group(2))
                    self.files[title] = parts[1].rsplit(":", 2)[0]
                self.calls.setdefault(title, [])
                continue
            m = EDGE.match(line)
            if m:
                src, dst, where = m.groups()
                self.calls.setdefault(src, []).append((dst, where))

    def name_all(self):
        titles = sorted(set(self.calls) | {d for v in self.calls.values() for d, _ in v})
        raw = [t.rsplit(":", 1)[-1] for t in titles]  # a static function's title is file:symbol
        try:
            out = subprocess.run(["c++filt"], input="\n".join(raw), capture_output=True, text=True, check=True)
            names = out.stdout.split("\n")
        except (OSError, subprocess.CalledProcessError):
            names = raw
        for title, name in zip(titles, names):
            name = name.replace("(anonymous namespace)::", "").replace("{anonymous}::", "")
            name = name.split("(", 1)[0].strip()
            self.readable[title] = name
            if title in self.frames:
                self.by_name.setdefault(name, []).append(title)


class Table:
    def __init__(self, path, dev_fun_source):
        self.frames = []   # (pattern, bytes)
        self.calls = {}    # caller pattern -> [targets]
        self.dev_fun = {}  # kind -> [function names]
        with open(path, encoding="utf-8") as f:
            table_lines = f.read().splitlines()
        for n, line in enumerate(table_lines, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "frame" and len(words) == 3 and words[2].isdigit():
                self.frames.append((words[1], int(words[2])))
            elif words[0] == "calls" and len(words) >= 3:
                self.calls.setdefault(words[1], []).extend(words[2:])
            else:
                raise Fail(f"{path}:{n}: not a 'frame NAME BYTES' or 'calls CALLER TARGET...' line")
        if dev_fun_source and os.path.exists(dev_fun_source):
            with open(dev_fun_source, encoding="utf-8") as f:
                text = f.read()
            for kind, fn in re.findall(r"\.(\w+)\s*=\s*([A-Za-z_]\w*)", text):
                if fn != "nullptr":
                    self.dev_fun.setdefault(kind, []).append(fn)

    def frame(self, name):
        for pattern, size in self.frames:
            if fnmatch.fnmatchcase(name, pattern):
                return size
        return None

    def targets(self, caller):
        for pattern, targets in self.calls.items():
            if fnmatch.fnmatchcase(caller, pattern):
                return targets
        return None


class Depth:
    def __init__(self, graph, table):
        self.g, self.t = graph, table
        self.memo = {}
        self.active = []

    def resolve(self, name, near_file):
        """Titles of the functions compiled here that a readable name (or pattern) means."""
        hits = [n for n in self.g.by_name if fnmatch.fnmatchcase(n, name)]
        titles = [t for n in hits for t in self.g.by_name[n]]
        local = [t for t in titles if self.g.files.get(t) == near_file]
        return local or titles

    def own_frame(self, title):
        name = self.g.readable.get(title, title)
        is_stub = title in self.g.frames and self.g.files[title].endswith(STUB_FILE)
        if title in self.g.frames and not is_stub:
            size, kind = self.g.frames[title]
            if kind == "dynamic":
                raise Fail(f"{name}: its frame grows at run time (no bound)")
            return size, True
        size = self.t.frame(name)
        if size is None:
            what = "a stand-in of the chip library" if is_stub else "not compiled here"
            raise Fail(f"{name}: {what}, and tools/stack_table.txt lists no frame for it")
        return size, False

    def indirect_targets(self, title):
        name = self.g.readable.get(title, title)
        listed = self.t.targets(name)
        if listed is None:
            return None
        out = []
        for target in listed:
            if target == "none":
                continue
            if target.startswith("dev_fun:"):
                names = self.t.dev_fun.get(target[len("dev_fun:"):], [])
            else:
                names = [target]
            for n in names:
                titles = self.resolve(n, self.g.files.get(title))
                if titles:
                    out.extend(titles)
                elif self.t.frame(n) is not None:
                    out.append(n)  # a library function, by its table frame
                elif not any(c in n for c in "*?"):
                    raise Fail(f"{name}: listed target {n} is not a function of the image")
        return out

    def deepest(self, title):
        """(bytes, chain) of the deepest path from title."""
        if title in self.memo:
            return self.memo[title]
        name = self.g.readable.get(title, title)
        if title in self.active:
            cycle = " > ".join(self.g.readable.get(t, t) for t in self.active[self.active.index(title):])
            raise Fail(f"recursion: {cycle} > {name}")
        own, descend = self.own_frame(title)
        best, chain = 0, []
        if not descend:
            # A library function that calls back into the firmware (the network library's
            # main task calls the sockets' receive callbacks): its listed targets run on
            # top of its own frame.
            for callee in dict.fromkeys(self.indirect_targets(title) or []):
                size, sub = self.deepest(callee)
                if size > best:
                    best, chain = size, sub
        if descend:
            self.active.append(title)
            callees = []
            for dst, where in self.g.calls.get(title, []):
                if dst == INDIRECT:
                    targets = self.indirect_targets(title)
                    if targets is None:
                        raise Fail(f"{name}: call through a function pointer at {where} has no listed targets "
                                   f"(add 'calls {name} TARGET...' to tools/stack_table.txt)")
                    callees.extend(targets)
                else:
                    callees.append(dst)
            for callee in dict.fromkeys(callees):
                size, sub = self.deepest(callee)
                if size > best:
                    best, chain = size, sub
            self.active.pop()
        self.memo[title] = (own + best, [(name, own)] + chain)
        return self.memo[title]


def stack_reserve(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == "_stack_reserve":
            return int(parts[0], 16)
    raise Fail(f"{elf}: no _stack_reserve symbol")


def describe(chain):
    return " > ".join(f"{n} {b}" for n, b in chain)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--elf", default="")
    ap.add_argument("--table", required=True)
    ap.add_argument("--dev-fun", default="")
    ap.add_argument("--report", default="")
    ap.add_argument("--reserve", type=int, default=None, help="stack reserve in bytes (default: from the image)")
    ap.add_argument("--show", action="append", default=[], help="also print the deepest chain of this function")
    ap.add_argument("dirs", nargs="+")
    a = ap.parse_args(argv[1:])
    try:
        g = Graph()
        for d in a.dirs:
            for root, _, files in os.walk(d):
                for f in sorted(files):
                    if f.endswith(".ci"):
                        g.load(os.path.join(root, f))
        g.name_all()
        t = Table(a.table, a.dev_fun)
        depth = Depth(g, t)

        def root(name):
            titles = g.by_name.get(name)
            if not titles:
                raise Fail(f"entry point {name} is not in the call graphs")
            return depth.deepest(titles[0])

        main_size, main_chain = root("Reset_Handler")
        tick_size, tick_chain = root("SysTick_Handler")
        handlers = sorted(n for n in g.by_name if fnmatch.fnmatchcase(n, "*_IRQHandler")) + ["Default_Handler"]
        irq = max((root(n) for n in handlers), key=lambda r: r[0])
        fault_size, fault_chain = root("HardFault_Handler")
        worst = main_size + 3 * EXCEPTION_FRAME + tick_size + irq[0] + fault_size
        reserve = a.reserve if a.reserve is not None else stack_reserve(a.elf)
        lines = [
            f"worst {worst}",
            f"reserve {reserve}",
            f"main {main_size} {describe(main_chain)}",
            f"systick {tick_size} {describe(tick_chain)}",
            f"interrupt {irq[0]} {describe(irq[1])}",
            f"hardfault {fault_size} {describe(fault_chain)}",
            f"exception_frames {3 * EXCEPTION_FRAME}",
        ]
        if a.report:
            with open(a.report, "w") as f:
                f.write("\n".join(lines) + "\n")
        print(f"stack: worst {worst} of {reserve} bytes reserved = main chain {main_size} + SysTick {tick_size} "
              f"+ interrupt {irq[0]} ({irq[1][0][0]}) + hard fault {fault_size} + 3 exception frames of "
              f"{EXCEPTION_FRAME}")
        print(f"stack: deepest main chain: {describe(main_chain)}")
        for name in a.show:
            size, chain = root(name)
            print(f"stack: {name} {size}: {describe(chain)}")
        if worst > reserve:
            raise Fail(f"worst stack {worst} bytes exceeds the reserve of {reserve} bytes")
        return 0
    except Fail as e:
        if a.report and os.path.exists(a.report):
            os.unlink(a.report)
        print(f"stack check: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
