// The network layer in process: a fresh board with its memories, the library started and
// the main socket open, the unit at 192.168.20.50/24 with its server outside the LAN, a PC
// tool on the LAN and a stranger elsewhere. Datagrams are handed to the dispatcher as the
// receive callback would; what the unit sends is read from the send record.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/debug.h"
#include "board/event_log.h"
#include "board/register_block.h"
#include "board/sram_map.h"
#include "bus/dev_list.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net/udp_comm.h"
#include "net/udp_frame.h"
#include "net_peer.h"
#include "startup.h"

namespace net_inproc {

using Bytes = std::vector<uint8_t>;

inline const uint8_t kServer[4] = {10, 1, 2, 9};     // the hotel server, outside the LAN
inline const uint8_t kPc[4] = {192, 168, 20, 77};    // a PC tool on the unit's LAN
inline const uint8_t kFar[4] = {10, 200, 0, 1};      // anyone else
inline const uint8_t kLocal[4] = {192, 168, 20, 50}; // the unit

inline Bytes bytes(const void *p, size_t n) {
    return Bytes(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
}
inline Bytes sent_bytes(const hb_net_sent &s) { return bytes(s.data, s.len); }
inline void put16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

class NetInProc : public ::testing::Test {
protected:
    void SetUp() override {
        hb_config cfg;
        hb_config_defaults(&cfg);
        cfg.net.cable = 1;
        net_block().addr(1, cfg.net.host_addr);
        ASSERT_EQ(hb_init(&cfg), 0);
        SPI_SRAM_Init();
        Flash_Init();
        systick_start();
        LOG_Pointers_Reset();
        std::memset(hb_sram() + SRAM_Register_Start_Addr, 0, 0x700);
        Retain_Flash_Register_Data();
        std::memset(hb_sram(), 0, 16); // the four device lists empty
        for (uint32_t i = 0; i < 4; i++) put_sram_dw(4 * i, SRAM_Device_List_Start_Addr);
        // Cells that start-up sets: the relay image and its reported copy after a power-on,
        // the empty device-control batch; no pass-through requester yet.
        std::memset(hb_sram() + SRAM_BUS_N7IO_State_Addr, 0, 3);
        std::memset(hb_sram() + SRAM_Relay_Reported_Addr, 0, 3);
        put_sram_dw(SRAM_DevCtrl_Batch_Addr, SRAM_DevCtrl_Records_Addr);
        std::memset(hb_sram() + SRAM_IAP_Requester_Addr, 0, 6);
        const uint8_t gw[4] = {192, 168, 20, 1}, mask[4] = {255, 255, 255, 0};
        std::memcpy(net_info.local_ip, kLocal, 4);
        std::memcpy(net_info.gwip_addr, gw, 4);
        std::memcpy(net_info.mask, mask, 4);
        std::memcpy(server_info.dis_ip, kServer, 4);
        server_info.dis_port = 3339;
        server_info.frame_no = 0x8000;
        server_info.init_flag = 1;
        server_info.udp_sta = 2;
        const uint8_t mac[6] = {0x84, 0xC2, 0xE4, 0x11, 0x22, 0x33};
        std::memcpy(MACAddr, mac, 6);
        ProjectCode = 0x00012345;
        ASSERT_EQ(CH57xNET_LibInit(net_info.local_ip, net_info.gwip_addr, net_info.mask, MACAddr), 0);
        CH57xNET_OpenMac();
        hb_spend(1100 * MS);
        ASSERT_EQ(UDPSocketParamInit2(NET_SOCKET_MAIN, 3342, UDPSocket1_AppCallBack), 0);
        hb_net_sent_clear();
        UART_Rings_Init();
        USART_INIT(USART_1, 512000);
        Dbg_Switch = 0xFF;
        pc_link_text();
    }
    void TearDown() override { Dbg_Switch = 0; }

    static Bytes frame(uint8_t cmd, uint16_t no, const Bytes &payload = {}) {
        return udp_frame(cmd, no, payload, 0x2345, 0x22, 0x33);
    }
    static Bytes with_bad_crc(Bytes f) {
        f.back() ^= 0x5A;
        return f;
    }
    static void deliver(const Bytes &d, const uint8_t from[4] = kServer, uint16_t port = 5000) {
        Udp_Internal_Analysis(d.data(), uint32_t(d.size()), from, port);
    }
    // Frames the unit sent since the last clear, of one command (any with -1).
    static std::vector<hb_net_sent> sent(int cmd = -1) { return net_sent_frames(cmd); }
    static void reg_dw(uint32_t off, uint32_t v) { Register_Write_DW(v, off); }
    // A device record appended to the POLL list, the lists after it left empty; its address.
    static uint32_t add_poll_device(uint8_t type, uint8_t addr, const void *priv, uint16_t len) {
        Device_Public_Information_G h{};
        h.type = type;
        h.addr = addr;
        h.port = Polling_Port;
        const uint32_t at = sram_dw(SRAM_POLL_Device_List_End_Addr);
        EXPECT_EQ(Add_POLL_Device_To_List2(&h, static_cast<const uint8_t *>(priv), len), 1);
        put_sram_dw(SRAM_ACTIVE_Device_List_End_Addr, sram_dw(SRAM_POLL_Device_List_End_Addr));
        put_sram_dw(SRAM_NOR_Device_List_End_Addr, sram_dw(SRAM_POLL_Device_List_End_Addr));
        return at;
    }
};

} // namespace net_inproc
