#!/bin/sh
# Flash and RAM use of the Cortex-M0 image. Flash: every allocated section whose contents
# the image carries (code, constants, the vector table, the initial values of .data) must
# fit the image copy area (0x005000-0x03E7FF, 235520 bytes). RAM: the sum of the sections
# that lie in RAM (.data, .bss with the heap pool, and .stack, the stack reserve) must fit
# the chip's 32 KB. The worst-case stack depth, when a report of it is given as the second
# argument, is printed beside them.
set -eu
elf="$1"
stack_report="${2:-}"
flash_max=235520
ram_start=$((0x20000000))
ram_max=32768
# Sections by name, size and address; RAM is the address range of the chip's SRAM.
eval "$(arm-none-eabi-size -A -d "$elf" | awk -v rs="$ram_start" -v rm="$ram_max" '
  NF == 3 && $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ && $2 > 0 {
    if ($3 >= rs && $3 < rs + rm) { ram += $2; list = list sep $1 " " $2; sep = ", " }
    if ($1 == ".data") data = $2
    if ($1 == ".stack") stack = $2
  }
  END { printf "ram=%d\nram_list=\"%s\"\ndata=%d\nstack=%d\n", ram, list, data, stack }')"
set -- $(arm-none-eabi-size -B -d "$elf" | tail -n 1)
text=$1
flash=$((text + data))
echo "kestrine.elf flash: $flash of $flash_max bytes (text $text, data $data)"
echo "kestrine.elf RAM:   $ram of $ram_max bytes ($ram_list)"
if [ -n "$stack_report" ]; then
  worst=$(awk '$1 == "worst" { print $2 }' "$stack_report")
  echo "kestrine.elf stack: worst $worst of $stack bytes reserved (tools/stack_check.py)"
fi
[ "$flash" -le "$flash_max" ] || { echo "kestrine.elf: flash image too large"; exit 1; }
[ "$ram" -le "$ram_max" ] || { echo "kestrine.elf: RAM use too large"; exit 1; }
