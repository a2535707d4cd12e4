#include "pctest/pc_test.h"

#include <cstring>

#include "board/packed.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"

PC_TEST_FLAG_G g_pc_test;

uint8_t KZR_PC_DEVICE_TEST_Init(void) {
    Device_Public_Information_G hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.type = DEV_PCTEST_TYPE;
    hdr.addr = DEV_PCTEST_Addr;
    hdr.port = Active_Port;
    KZ_SET(hdr, baud, 115200u); // not used for sending
    hdr.retry_num = 4;
    KZ_SET(hdr, wait_time, uint16_t(500));
    // The timed tests (the polling function) join with the commissioning commands.
    KZ_SET(hdr, processing_cf, uint32_t(DEV_FUN_ID_PC_TEST_PROCESSING));
    PC_TEST_DEVICE_INFO priv;
    std::memset(&priv, 0, sizeof priv);
    g_pc_test.link_port = 0xFF;
    return Add_ACT_Device_To_List2(&hdr, reinterpret_cast<const uint8_t *>(&priv), sizeof priv);
}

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

PC_Test_Report_Hooks PC_Test_Report_Hook;

void KZR_PC_Testing_Data_Reported(uint8_t kind, uint8_t type, uint8_t addr, uint32_t sram_addr, uint16_t len) {
    if (PC_Test_Report_Hook.reported != nullptr) PC_Test_Report_Hook.reported(kind, type, addr, sram_addr, len);
}

void KZR_PC_Testing_Data_Reported2(uint8_t kind, uint8_t type, uint8_t addr, const uint8_t *data, uint16_t len) {
    if (PC_Test_Report_Hook.reported2 != nullptr) PC_Test_Report_Hook.reported2(kind, type, addr, data, len);
}
