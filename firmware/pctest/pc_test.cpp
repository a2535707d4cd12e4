#include "pctest/pc_test.h"

PC_TEST_FLAG_G g_pc_test;

// The commissioning commands are handled here once the PC test device is built. Until
// then it takes no frame, so that the ACTIVE port passes every frame on and drops and logs
// the ones no device takes.
uint8_t KZR_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t frame_addr, uint16_t len) {
    (void)dev_addr;
    (void)frame_addr;
    (void)len;
    return 1;
}

uint8_t KZR_PC_TEST_TOUR_DATACheck(uint32_t frame_addr, uint16_t len) {
    (void)frame_addr;
    (void)len;
    return 0xF0;
}
