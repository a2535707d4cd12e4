#!/bin/sh
# Flash and RAM use of the Cortex-M0 image. Flash: text + data must fit the image copy
# area (0x005000-0x03E7FF, 235520 bytes). RAM: data + bss + the stack reserve (the heap
# pool is part of bss) must fit the chip's 32 KB.
set -eu
elf="$1"
set -- $(arm-none-eabi-size -B -d "$elf" | tail -n 1)
text=$1 data=$2 bss=$3
stack=$((0x$(arm-none-eabi-nm "$elf" | awk '$3=="_stack_reserve"{print $1}')))
flash=$((text + data))
ram=$((data + bss))
flash_max=235520
ram_max=32768
echo "kestrine.elf flash: $flash of $flash_max bytes (text $text, data $data)"
echo "kestrine.elf RAM:   $((ram + stack)) of $ram_max bytes (data $data, bss $bss, stack reserve $stack)"
[ "$flash" -le "$flash_max" ] || { echo "kestrine.elf: flash image too large"; exit 1; }
[ $((ram + stack)) -le "$ram_max" ] || { echo "kestrine.elf: RAM use too large"; exit 1; }
