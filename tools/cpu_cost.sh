#!/usr/bin/env bash
# Reproduces the CPU cost table of firmware/board/cpu_cost.h: builds the Cortex-M0 objects,
# links them into the cost probe (tools/cpu_cost/probe.cpp), runs it on QEMU's microbit
# machine (a Cortex-M0) twice, with -icount for exact instruction counts and single-stepped
# with an execution trace for the instruction mix, and prints instructions, cycles per
# instruction and cycles per byte or item of each routine. Installs qemu-system-arm when it
# is missing. CI does not run it; run it again when a routine or the compiler changes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
if ! command -v qemu-system-arm >/dev/null; then
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y qemu-system-arm
fi

cmake --preset cm0 >/dev/null
cmake --build --preset cm0 >/dev/null

out=build/cpu_cost
mkdir -p "$out"
objs=build/cm0/CMakeFiles/kz_firmware.dir/firmware/board
# The probe is compiled with the firmware's own flags, and linked with the image's printf.
flags=$(python3 - <<'EOF'
import json, shlex
for e in json.load(open("build/cm0/compile_commands.json")):
    if e["file"].endswith("firmware/board/checksum.cpp"):
        args = shlex.split(e["command"])[1:]
        keep, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c"):
                skip = True
                continue
            if a.startswith("-I"):
                continue
            keep.append(a)
        print(" ".join(keep))
        break
EOF
)
printf_flags=$(ninja -C build/cm0 -t commands platform/cortex-m0/kestrine.elf | tail -n 1 | tr ' ' '\n' |
  grep -E 'printf|PRINTF' | tr '\n' ' ' || true)
shift_n=10
# shellcheck disable=SC2086
arm-none-eabi-g++ $flags -DPROBE_ICOUNT_SHIFT=$shift_n -Ifirmware -Iplatform/include \
  -Iplatform/cortex-m0/include -c tools/cpu_cost/probe.cpp -o "$out/probe.o"
# shellcheck disable=SC2086
arm-none-eabi-g++ -mcpu=cortex-m0 -mthumb --specs=picolibc.specs -nostartfiles -Wl,--gc-sections \
  $printf_flags -T tools/cpu_cost/probe.ld "$out/probe.o" "$objs/checksum.cpp.obj" "$objs/md5.cpp.obj" \
  "$objs/heap.cpp.obj" "$objs/rtc.cpp.obj" -o "$out/probe.elf"
arm-none-eabi-objdump -d "$out/probe.elf" >"$out/probe.dis"

qemu=(qemu-system-arm -M microbit -nographic -monitor none -serial none
      -semihosting-config enable=on,target=native -kernel "$out/probe.elf")
timeout 120 "${qemu[@]}" -icount shift=$shift_n,sleep=off >"$out/icount.txt" 2>&1
timeout 600 "${qemu[@]}" -singlestep -d exec,nochain -D "$out/trace.log" >/dev/null 2>&1
python3 tools/cpu_cost/table.py "$out/icount.txt" "$out/trace.log" "$out/probe.dis"
