/*
 * Carries serial traffic between the network and the unit's three bus ports. A 0x70 frame that
 * passes the CRC and length checks first makes its sender the requester, kept in SPI SRAM, and its
 * sub-command then reads a port's mode, sets it, or queues bytes for the port. The upload and
 * time-out calls run apart from such requests: each fills the large frame buffer and sends it to
 * the stored requester. Port modes, rates and mode times live in Poll485_Info, Act485_Info and
 * BUS485_Info, and a query or send frame that names a port restarts its mode time.
 */
#include "net/udp_seria_net.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "net/udp_frame.h"

Udp_SeriaNet_Hooks Udp_SeriaNet_Hook;

namespace {

constexpr uint32_t REQUESTER_IP = SRAM_IAP_Requester_Addr; // IP (4 bytes), then the port (u16)
// Data offset in a 0x71 frame: the port code sits at 15, the baud code at 16, and two CRC bytes
// follow the data.
constexpr uint16_t UPLOAD_HEAD = 17;
// This limit counts head and CRC, the next one only data: a full receive upload makes a frame of
// 17 + 480 + 2 = 499 bytes.
constexpr uint16_t UPLOAD_FRAME_MAX = 480;                        // a copy of a sent frame, whole
constexpr uint16_t UPLOAD_DATA_MAX = 480;                         // bytes received from a port
constexpr uint16_t REPLY_LEN = 19;

constexpr uint32_t BAUD_TABLE[7] = {9600, 14400, 19200, 38400, 56000, 57600, 115200};

enum : uint8_t { SUB_QUERY = 1, SUB_SET = 2, SUB_SEND = 3 };
// Datagram lengths each sub-command needs: the fields it reads and the CRC.
constexpr uint16_t QUERY_MIN = 19;
constexpr uint16_t SET_MIN = 22;
constexpr uint16_t SEND_MIN = 21;  // at least one byte to send
constexpr uint16_t SEND_MAX = 500; // at most 480 bytes to send
constexpr uint16_t SEND_DATA_AT = 18;

// Must unpack the layout that Udp_Internal_SeriaNet_Process stores: the IP at 0..3, the port at 4
// in the order put_u16 gives it.
void requester(uint8_t ip[4], uint16_t *port) {
    uint8_t b[6];
    SRAM_Read_Buff(b, 6, REQUESTER_IP);
    std::memcpy(ip, b, 4);
    *port = get_u16(b, 4);
}

// Takes only a length because the bytes are already in the buffer from UDP_Large_Frame; fill that
// first, with the same length.
uint8_t to_requester(uint16_t len) {
    uint8_t ip[4];
    uint16_t port;
    requester(ip, &port);
    return UDP_Large_Frame_Send(len, ip, port, true);
}

// A template, so that the port records need to share only these four field names. Setting
// mode_tick starts the new mode's time now.
template <typename M> void field_set(M &m, uint8_t mode, uint32_t outtime, uint32_t rate) {
    m.port_mode = mode;
    m.mode_outtime = outtime;
    m.baud = rate;
    m.mode_tick = SysTick_1s;
}

uint8_t port_mode_of(uint8_t code) {
    switch (code) {
    case 1: return Poll485_Info.port_mode;
    case 2: return Act485_Info.port_mode;
    case 3: return BUS485_Info.port_mode;
    default: return 0;
    }
}

// The PC tool addressed the port: its mode lives on.
bool port_renew(uint8_t code) {
    switch (code) {
    case 1: Poll485_Info.mode_tick = SysTick_1s; return true;
    case 2: Act485_Info.mode_tick = SysTick_1s; return true;
    case 3: BUS485_Info.mode_tick = SysTick_1s; return true;
    default: return false;
    }
}

// The UART of a POLL or ACTIVE port takes the new rate at once; the BUS port's task
// switches it to each device's rate itself.
void rate_apply(Port_BaudRateCfg_Fn cfg, uint8_t uart, uint32_t rate) {
    if (cfg != nullptr && UART_Running_Baud(uart) != rate) cfg(rate);
}

// The result is the value byte of the reply: 1 set, 2 refused. Rate and mode are checked before
// any field is written, so a refusal leaves the port as it was.
uint8_t port_set(uint8_t code, uint8_t baud_code, uint8_t time_2s, uint8_t mode) {
    const uint32_t rate = UDP_Conversion_Baud(baud_code);
    if (rate == 0 || mode < Port_Normal_Mode || mode > Port_Monitoring_mode) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Port %u: baud code %u or mode %u refused", code, baud_code, mode);
        return 2;
    }
    // The frame gives the time in units of two seconds: 30 means 60 s, and the largest value, 255,
    // means 510 s.
    const uint32_t outtime = uint32_t(time_2s) * 2u;
    switch (code) {
    case 1:
        field_set(Poll485_Info, mode, outtime, rate);
        rate_apply(Poll485_Info.BaudRateCfg, USART_0, rate);
        break;
    case 2:
        field_set(Act485_Info, mode, outtime, rate);
        rate_apply(Act485_Info.BaudRateCfg, USART_2, rate);
        Dbg_Println(DBG_BIT_NET_STATUS, "Act485_Info baud:%u mode_outtime:%u port_mode:%u", unsigned(rate),
                    unsigned(outtime), mode);
        break;
    case 3: field_set(BUS485_Info, mode, outtime, rate); break;
    default: return 2;
    }
    return 1;
}

// Repeats the request's frame number, so the sender can pair the answer with its question. It
// answers the frame's own source and builds on the stack, leaving the large buffer alone.
void mode_reply(uint8_t sub, uint8_t value, uint16_t no, const uint8_t ip[4], uint16_t port) {
    uint8_t f[REPLY_LEN];
    UDP_Add_Header(f, In_SeriaNet_Cmd, REPLY_LEN, no);
    f[15] = sub;
    f[16] = value;
    f[17] = 0;
    f[18] = 0;
    UDP_Frame_Send(f, REPLY_LEN, ip, port, false);
}

// Guards the reads of data[16] to data[19] and the subtraction len - 20 in the send case. An
// unknown sub-command fails here, before it can replace the requester.
bool length_ok(uint8_t sub, uint16_t len) {
    switch (sub) {
    case SUB_QUERY: return len >= QUERY_MIN;
    case SUB_SET: return len >= SET_MIN;
    case SUB_SEND: return len >= SEND_MIN && len <= SEND_MAX;
    default: return false;
    }
}

} // namespace

uint32_t UDP_Conversion_Baud(uint8_t code) { return (code >= 1 && code <= 7) ? BAUD_TABLE[code - 1] : 0; }

uint8_t UDP_Baud_Conversion_Data(uint32_t rate) {
    for (uint8_t i = 0; i < 7; i++)
        if (BAUD_TABLE[i] == rate) return uint8_t(i + 1);
    return 0;
}

uint8_t Udp_Internal_SeriaNet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (!UDP_Frame_CRC_OK(data, len)) return UDP_RESULT_CRC_ERROR;
    const uint8_t sub = data[15];
    if (!length_ok(sub, len)) {
        // The stored requester stays: a refused frame takes nobody's place.
        Dbg_Println(DBG_BIT_NET_STATUS, "Serial-net sub %u of %u bytes refused", sub, unsigned(len));
        return UDP_RESULT_CRC_ERROR;
    }
    uint8_t who[6];
    std::memcpy(who, ip, 4);
    put_u16(who, 4, port);
    // Written before the sub-command runs, so a frame with an unknown port code still changes the
    // requester.
    SRAM_Write_Buff(who, 6, REQUESTER_IP);
    Dbg_Println(DBG_BIT_NET_STATUS, "Serial-net requester %d.%d.%d.%d:%u", ip[0], ip[1], ip[2], ip[3], unsigned(port));
    const uint16_t no = get_u16(data, 9);
    const uint8_t code = data[16];
    switch (sub) {
    case SUB_QUERY:
        // The result is not needed: an unknown port code renews nothing and is answered with mode
        // 0.
        port_renew(code);
        mode_reply(SUB_QUERY, port_mode_of(code), no, ip, port);
        break;
    case SUB_SET: mode_reply(SUB_SET, port_set(code, data[17], data[18], data[19]), no, ip, port); break;
    case SUB_SEND:
        // The 20 bytes taken off are the 18 before the data and the 2 of the CRC: a frame of 21
        // bytes queues 1, one of 500 queues 480. An unknown port queues nothing, and no reply is
        // sent either way.
        if (port_renew(code)) Write_Uart_SendBuff(code, data[17], data + SEND_DATA_AT, uint16_t(len - 20));
        break;
    default: break;
    }
    return UDP_RESULT_DONE;
}

// ---------------------------------------------------------------- 0x71 and the notice
void Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len) {
    if (Udp_SeriaNet_Hook.uploading2 != nullptr) Udp_SeriaNet_Hook.uploading2(port, baud, data, len);
    // 480 - 17 - 2 leaves 461 bytes for the copy; a longer frame is cut to its first 461.
    const uint16_t max = UPLOAD_FRAME_MAX - UPLOAD_HEAD - 2;
    const uint16_t n = len > max ? max : len;
    const uint16_t flen = uint16_t(UPLOAD_HEAD + n + 2);
    uint8_t *f = UDP_Large_Frame(flen);
    UDP_Add_Header(f, In_SeriaNetReported_Cmd, flen, UDP_Frame_No_Next());
    f[15] = port;
    f[16] = UDP_Baud_Conversion_Data(baud);
    CPU_CHARGE(CPU_COST_COPY_BYTE * n);
    std::memcpy(f + UPLOAD_HEAD, data, n);
    Dbg_Println(DBG_BIT_NET_STATUS, "Serial-net copy: port %u, %u bytes", port, unsigned(n));
    to_requester(flen);
}

void Udp_Internal_SeriaNet_Uploading(uint8_t port, uint32_t baud, uint32_t slot_addr) {
    if (Udp_SeriaNet_Hook.uploading != nullptr) Udp_SeriaNet_Hook.uploading(port, baud, slot_addr);
    uint16_t n = SRAM_Read_Word(slot_addr);
    // The length comes from the SRAM slot, so it is bounded before it sizes the frame and the
    // read.
    if (n > UPLOAD_DATA_MAX) n = UPLOAD_DATA_MAX;
    const uint16_t flen = uint16_t(UPLOAD_HEAD + n + 2);
    uint8_t *f = UDP_Large_Frame(flen);
    UDP_Add_Header(f, In_SeriaNetReported_Cmd, flen, UDP_Frame_No_Next());
    f[15] = port;
    f[16] = UDP_Baud_Conversion_Data(baud);
    // The bytes start after the slot's two-byte length. An empty slot skips the read but still
    // sends a 19-byte frame.
    if (n != 0) SRAM_Read_Buff(f + UPLOAD_HEAD, n, slot_addr + 2);
    Dbg_Println(DBG_BIT_NET_STATUS, "Serial-net upload: port %u, %u bytes", port, unsigned(n));
    to_requester(flen);
}

void Udp_Internal_SeriaNet_Response_Timeout(void) {
    if (Udp_SeriaNet_Hook.response_timeout != nullptr) Udp_SeriaNet_Hook.response_timeout();
    // Goes out as a 0x70 frame with sub 3 and value 3, under a new number because it is not tied
    // to the number of the request that went unanswered.
    uint8_t *f = UDP_Large_Frame(REPLY_LEN);
    UDP_Add_Header(f, In_SeriaNet_Cmd, REPLY_LEN, UDP_Frame_No_Next());
    f[15] = 3;
    f[16] = 3;
    Dbg_Println(DBG_BIT_NET_STATUS, "Serial-net: no answer");
    to_requester(REPLY_LEN);
}
