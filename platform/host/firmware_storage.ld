/* The firmware's static storage in one range of each kind, so that the host board can
   give the firmware fresh storage at every reset, as the chip's start code does (it copies
   .data from flash and clears .bss). Only the firmware library's objects go here: the
   board, the tests and the tools keep their state across resets. */
SECTIONS
{
  .kz_fw_data : ALIGN(64)
  {
    __kz_fw_data_start = .;
    *libkz_firmware.a:*(.data .data.* .gnu.linkonce.d.*)
    __kz_fw_data_end = .;
  }
}
INSERT AFTER .data;

SECTIONS
{
  .kz_fw_bss (NOLOAD) : ALIGN(64)
  {
    __kz_fw_bss_start = .;
    *libkz_firmware.a:*(.bss .bss.* .gnu.linkonce.b.* COMMON)
    __kz_fw_bss_end = .;
  }
}
INSERT AFTER .bss;
