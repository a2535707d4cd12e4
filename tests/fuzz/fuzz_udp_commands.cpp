// Server and PC commands and the replies to the unit's reports, well framed with a good CRC
// so that every input reaches its handler: room rent, device control, season table,
// registers, serial pass-through, log-upload settings, day hours, and the acknowledgements
// (half the inputs carry the number of the exchange in progress). After each datagram the
// batch executor runs and, now and then, the scans and a device-state report. Invariants:
// the batch end pointer stays within 0xD810..0xDA10, both report rings keep valid pointers,
// the log server name stays at most 99 bytes and terminated, and the SPI SRAM is written
// only in the regions these commands own (the sanitizers watch the buffers).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/checksum.h"
#include "board/event_log.h"
#include "board/packed.h"
#include "board/register_block.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "net/net_info.h"
#include "net/room_state.h"
#include "net/udp_comm.h"
#include "net/udp_command.h"
#include "net/udp_frame.h"
#include "net/udp_report.h"
#include "board_fixture.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const uint8_t SERVER[4] = {10, 1, 2, 9};
const uint8_t LAN_PC[4] = {192, 168, 20, 77};
const uint8_t FAR[4] = {10, 200, 0, 1};
const uint8_t CMDS[] = {0x08, 0x0C, 0x0F, 0x13, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x70, 0xD9, 0xDA, 0xDB};
const uint8_t BITS[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};

// Where these commands may write.
struct Region {
    uint32_t lo, hi;
};
const Region ALLOWED[] = {
    {SRAM_Device_List_Start_Addr, SRAM_Device_List_End_Addr}, // a thermostat marked from the network
    {SRAM_Relay_Reported_Addr, SRAM_Relay_Reported_Addr + 2},
    {SRAM_PowerChange_Start_Addr, SRAM_PowerChange_End_Addr},
    {SRAM_RoomState_WritePtr_Addr, SRAM_RoomState_End_Addr},
    {SRAM_DevCtrl_Batch_Addr, SRAM_DevCtrl_End_Addr},
    {SRAM_UART0_SendBuffer_Start_Addr, SRAM_UART0_SendBuffer_Start_Addr + SRAM_UART_Ring_Size - 1},
    {SRAM_UART2_SendBuffer_Start_Addr, SRAM_UART2_SendBuffer_Start_Addr + SRAM_UART_Ring_Size - 1},
    {SRAM_UART3_SendBuffer_Start_Addr, SRAM_UART3_SendBuffer_Start_Addr + SRAM_UART_Ring_Size - 1},
    {SRAM_DevFault_WritePtr_Addr, SRAM_DevFault_End_Addr},
    {SRAM_IAP_Requester_Addr, SRAM_IAP_Requester_Addr + 5},
    {SRAM_Register_Start_Addr, SRAM_Register_End_Addr},
    {SRAM_LOG_Current_Addr, SRAM_LOG_DATA_End_Addr},
};
bool stray_write;
void watch(uint32_t addr, void *) {
    for (const Region &r : ALLOWED)
        if (addr >= r.lo && addr <= r.hi) return;
    stray_write = true;
}

bool ring_ok(uint32_t ptrs, uint32_t lo, uint32_t hi) {
    for (uint32_t i = 0; i < 3; i++) {
        const uint32_t p = sram_dw(ptrs + 4 * i);
        if (p < lo || p > hi) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    static NET_SERVER_INFO power_up;
    if (!ready) {
        if (!board_with_memories()) return 0;
        hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
        systick_start();
        LOG_Pointers_Reset();
        for (uint32_t i = 0; i < 4; i++) put_sram_dw(4 * i, SRAM_Device_List_Start_Addr);
        put_sram_dw(SRAM_DevCtrl_Batch_Addr, SRAM_DevCtrl_Records_Addr);
        Udp_RoomState_Ring_Reset();
        DevFault_Ring_Reset();
        Udp_PowerChange_Block_Clear();
        std::memset(hb_sram() + SRAM_BUS_N7IO_State_Addr, 0, 3);
        std::memset(hb_sram() + SRAM_Relay_Reported_Addr, 0, 3);
        UART_Rings_Init();
        KZR_Bus_Ports_Clear();
        power_up = server_info;
        ready = true;
        hb_sram_set_write_watch(watch, nullptr);
    }
    if (size < 4) return 0;
    // Byte 0: the command; byte 1: bits 0-1 the source, bit 2 the exchange's number, bits
    // 3-5 the exchange's kind, bit 6 a scan and a device-state report afterwards, bit 7 a
    // record queued first; byte 2: the number when bit 2 is clear. The rest is the payload.
    const uint8_t cmd = CMDS[data[0] % sizeof CMDS];
    const uint8_t mode = data[1];
    const uint8_t *src = (mode & 3) == 0 ? SERVER : (mode & 3) == 1 ? LAN_PC : FAR;
    size_t payload = size - 3;
    if (payload > NET_REV_LEN - UDP_FRAME_MIN_LEN) payload = NET_REV_LEN - UDP_FRAME_MIN_LEN;
    const uint16_t len = uint16_t(UDP_FRAME_MIN_LEN + payload);

    server_info = power_up;
    std::memcpy(server_info.dis_ip, SERVER, 4);
    const uint8_t ip[4] = {192, 168, 20, 50}, mask[4] = {255, 255, 255, 0};
    std::memcpy(net_info.local_ip, ip, 4);
    std::memcpy(net_info.mask, mask, 4);
    SYS_Log_Switch = 0;
    if (mode & 0x80) Udp_Addtion_Roomstate(data[2], 1, 2, 3);
    // An exchange in progress, its frame sent.
    const uint8_t bit = BITS[((mode >> 3) & 7) % sizeof BITS];
    server_info.udp_sta = 4;
    server_info.udp_send_flag = bit;
    server_info.active_cmd_flag = bit;
    server_info.udp_retry_cnt = 0;
    const uint16_t exchange_no = UDP_Exchange_Frame_No();

    uint8_t *d = static_cast<uint8_t *>(std::malloc(len));
    UDP_Add_Header(d, cmd, len, (mode & 4) ? exchange_no : uint16_t(data[2] | (data[3] << 8)));
    std::memcpy(d + HEAD_LEN, data + 3, payload);
    NetCRC16(d, len);
    Udp_Internal_Analysis(d, len, src, 5000);
    std::free(d);

    hb_spend(11 * MS);
    Udp_Internal_Dev_Control_Processing();
    if (mode & 0x40) {
        Udp_Scan_Roomstate();
        UDP_ActSend_PowerChange_Scan_State();
        server_info.udp_retry_cnt = uint8_t(data[size - 1] & 1);
        Udp_Internal_RoomState();
    }

    const uint32_t end = sram_dw(SRAM_DevCtrl_Batch_Addr);
    check(end >= SRAM_DevCtrl_Records_Addr && end <= SRAM_DevCtrl_End_Addr + 1);
    check(ring_ok(SRAM_RoomState_WritePtr_Addr, SRAM_RoomState_Start_Addr, SRAM_RoomState_End_Addr));
    check(ring_ok(SRAM_DevFault_WritePtr_Addr, SRAM_DevFault_Start_Addr, SRAM_DevFault_Wrap_Addr));
    check(tftp_log.DN_Lens <= TFTP_LOG_DOMAIN_LEN - 1);
    check(tftp_log.DomainName[tftp_log.DN_Lens] == 0);
    check(!stray_write);
    return 0;
}
