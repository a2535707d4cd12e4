// The PC test device: a pseudo device on the ACTIVE list that takes the PC link's frames.
#pragma once

#include <cstdint>

// State of the commissioning tests, read by the port tasks and the I/O families.
struct __attribute__((packed)) PC_TEST_FLAG_G {
    uint8_t DevSendSN; // sequence number of the last request, low four bits
    uint8_t link_port; // where replies go: 1 UART1, 2 ACTIVE port, 0xFF nowhere
    uint8_t link_flag;
    uint8_t test_flag; // running test: 0 none, 1 input, 2 control, 3 tour; 0x11..0x13 started over UDP
    uint8_t test_dev;
    uint8_t test_addr;
    uint8_t tour_num;  // tour frames sent
    uint8_t tour_succ; // tour frames that came back
    uint8_t pc_ip[4];
    uint16_t pc_port;
    uint32_t tour_tick;
    uint32_t core_tick;
    uint32_t link_baud;
};
static_assert(sizeof(PC_TEST_FLAG_G) == 26, "PC_TEST_FLAG_G layout");

// The PC test device's record: type 0xF2, address 0xFC, last on the ACTIVE list.
#define DEV_PCTEST_Addr 0xFCu
struct __attribute__((packed)) PC_TEST_DEVICE_INFO {
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevSendSN;  // not used
    uint8_t test_flag;  // the running test (as in g_pc_test)
    uint32_t test_time; // its duration, ms
    uint32_t test_tick; // SysTick_1ms at its start
    uint8_t send_flag;
};
static_assert(sizeof(PC_TEST_DEVICE_INFO) == 13, "PC_TEST_DEVICE_INFO layout");

#define PC_TEST_INPUT 1u        // input test over the PC link
#define PC_TEST_CONTROL 2u      // control test over the PC link
#define PC_TEST_TOUR 3u
#define PC_TEST_INPUT_UDP 0x11u
#define PC_TEST_CONTROL_UDP 0x12u
#define PC_TEST_TOUR_UDP 0x13u

extern PC_TEST_FLAG_G g_pc_test;

// Builds the PC test device's record and appends it to the ACTIVE list; replies go nowhere
// until the PC speaks. 1 when the record was stored (the loader counts it).
uint8_t KZR_PC_DEVICE_TEST_Init(void);
// Processing function of the PC test device: record address, SPI SRAM address of the
// frame, its length. 0 = taken, 1 = refused.
uint8_t KZR_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t frame_addr, uint16_t len);
// A tour frame come back to the POLL port: 0 when its first ten bytes are 0..9, else 0xF0.
uint8_t KZR_PC_TEST_TOUR_DATACheck(uint32_t frame_addr, uint16_t len);

// Test reports of the input and output families while a test runs: the report kind (1
// input, 2 control), the device's type and address and the data, from the SPI SRAM or from
// RAM. They send nothing until the commissioning commands are built.
void KZR_PC_Testing_Data_Reported(uint8_t kind, uint8_t type, uint8_t addr, uint32_t sram_addr, uint16_t len);
void KZR_PC_Testing_Data_Reported2(uint8_t kind, uint8_t type, uint8_t addr, const uint8_t *data, uint16_t len);
// Observers of the two report calls, for tests (NULL when unused); called first.
struct PC_Test_Report_Hooks {
    void (*reported)(uint8_t kind, uint8_t type, uint8_t addr, uint32_t sram_addr, uint16_t len);
    void (*reported2)(uint8_t kind, uint8_t type, uint8_t addr, const uint8_t *data, uint16_t len);
};
extern PC_Test_Report_Hooks PC_Test_Report_Hook;
