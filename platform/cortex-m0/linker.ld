/* Kestrine on the Cortex-M0: the launcher owns the chip flash below 0x5000 and starts the
   firmware there; the firmware image may fill the image copy area up to 0x03E7FF. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00005000, LENGTH = 235520
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

_stack_reserve = 0x800;  /* main stack and interrupt frames */

ENTRY(Reset_Handler)

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH

  .text :
  {
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  . = ALIGN(4);
  _sidata = LOADADDR(.data);
  .data :
  {
    _sdata = .;
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  .bss (NOLOAD) :
  {
    _sbss = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  .stack (NOLOAD) :
  {
    . = ALIGN(8);
    . = . + _stack_reserve;
    _estack = .;
  } > RAM

  /DISCARD/ : { *(.ARM.attributes) *(.comment) }
}
