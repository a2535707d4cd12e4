#include "pctest/pc_test.h"

// The commissioning commands are handled here once the PC test device is built.
uint8_t KZR_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t frame_addr, uint16_t len) {
    (void)dev_addr;
    (void)frame_addr;
    (void)len;
    return 0;
}
