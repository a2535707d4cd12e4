/*
 * Runs the UDP session with the server once the link is up. Udp_Internal_Task opens the main
 * socket, tries to deliver a pending upgrade reply and then calls KZR_UDP_Comm_Task on each pass.
 * That task works in 100-ms steps: scans and timers set bits in active_cmd_flag, and udp_sta
 * selects registering (1), online (2), sending (3) or waiting (4). Udp_Internal_Report_Ack ends an
 * exchange from the receive side by clearing udp_send_flag, which the waiting step polls. Clearing
 * init_flag gives up the session and makes the link manager restart the chain.
 */
#include "net/udp_comm.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "chip.h"
#include "net/iap.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net/tftp.h"
#include "net/udp_command.h"
#include "net/udp_frame.h"
#include "net/udp_report.h"
#include "net_lib.h"
#include "startup.h"

// Entry i serves bit 1 << i, so the order must follow the UDP_ActSend flags. It is also the
// priority, because step_online takes the lowest set bit first.
UDP_Report_Sender UDP_Report_Senders[UDP_ACTSEND_BITS] = {
    Udp_Internal_Power_Change_Report_CMD,  // 0x01
    Udp_Internal_RoomState,                // 0x02
    Udp_Internal_Periodic_Report_PackSend, // 0x04
    Udp_Internal_Reboot_Reason_Report_CMD, // 0x08
    Udp_Internal_GetRoomRent_CMD,          // 0x10
    Udp_Internal_GetTime_CMD,              // 0x20
    UDP_Heart_Send,                        // 0x40
};

namespace {

constexpr uint32_t STEP_MS = 100;
constexpr uint8_t SCAN_STEPS = 9;             // a scan tick every 0.9 s
// 7200 ticks of 0.9 s make a time request about every 6480 s, or 1 h 48 min.
constexpr uint16_t TIMESYNC_SCAN_TICKS = 7200;
constexpr uint32_t REGISTER_TIMEOUT_S = 30;
constexpr uint8_t REGISTER_LIMIT = 10;
constexpr uint32_t HEART_MS = 30000;
constexpr uint8_t RETRIES = 2;
constexpr uint32_t RETRY_FIRST_MS = 2000;
constexpr uint32_t RETRY_STEP_MS = 2000;
constexpr uint32_t INIT_WAIT_TICKS = 10;      // 100 ms of 10-ms ticks between reply attempts
constexpr uint8_t UPGRADE_REPLY_LIMIT = 5;

// GBK: "RoomState_Cmd 下载中，暂停通讯" (a download runs: communication pauses)
const char TEXT_COMM_PAUSED[] = "RoomState_Cmd \xcf\xc2\xd4\xd8\xd6\xd0\xa3\xac\xd4\xdd\xcd\xa3\xcd\xa8\xd1\xb6";

uint32_t udp_state_tick;    // millisecond stamp of the last 100-ms step
uint16_t exchange_frame_no; // number of the acknowledged exchange in progress
bool comm_resting;          // the last step rested for a download

// Expects exactly one bit. An unknown bit or an empty table entry gives 1; step_send ignores the
// result, so a refused acknowledged report is simply repeated by the retry timer.
uint8_t sender_call(uint8_t bit) {
    for (uint8_t i = 0; i < UDP_ACTSEND_BITS; i++) {
        if (bit == (1u << i)) return UDP_Report_Senders[i] ? UDP_Report_Senders[i]() : 1;
    }
    return 1;
}

bool download_running(void) {
    const IAPVarTypeStruct *job = IAPVarTypeStruct_Ptr;
    return job != nullptr && IAP_Get_IapState(job) == IAPSTART;
}

// Returns true when the step ends here (step 8 is skipped for this pass).
bool step_registering(void) {
    // A clear register_flag means an attempt is due. Sending returns false, so a delayed system
    // reply can still go out in this pass; the steps that wait for the answer return true. udp_sta
    // stays at 1 here.
    if (!server_info.register_flag) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Registration to %d.%d.%d.%d:%u", server_info.dis_ip[0], server_info.dis_ip[1],
                    server_info.dis_ip[2], server_info.dis_ip[3], unsigned(server_info.dis_port));
        UDP_Search_Ack();
        server_info.udp_idle_tick = SysTick_1ms;
        server_info.register_flag = 1;
        server_info.register_tick = SysTick_1s;
        return false;
    }
    if (Time_Passed(SysTick_1s, server_info.register_tick, REGISTER_TIMEOUT_S)) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Registration timed out %d", server_info.register_num);
        server_info.register_tick = SysTick_1s;
        server_info.register_num = uint8_t(server_info.register_num + 1);
        // Makes the next step send a new attempt. After the tenth timeout, about 300 s of 30-s
        // waits, init_flag is cleared as well and the link is built up again.
        server_info.register_flag = 0;
        if (server_info.register_num >= REGISTER_LIMIT) server_info.init_flag = 0;
    }
    return true;
}

bool step_online(void) {
    const uint32_t now = SysTick_1ms;
    // step_send renews udp_idle_tick with each report, so a heartbeat is due only after 30 s
    // without one.
    if (Time_Reached(now, server_info.udp_idle_tick, HEART_MS)) {
        server_info.udp_idle_tick = now;
        server_info.active_cmd_flag |= UDP_ActSend_Heart_Flag;
    }
    // udp_online_tick moves with acknowledgements, not with our own sending. Renewing it here
    // gives the next session a full period before it can count as silent.
    if (Time_Reached(now, server_info.udp_online_tick, server_info.udp_online_time)) {
        server_info.udp_online_tick = now;
        server_info.init_flag = 0;
        LOG_SYS_Server_Comm_State_Record(0);
        Dbg_Println(DBG_BIT_NET_STATUS, "Server silent");
        return true;
    }
    // Only one exchange runs at a time. With active_cmd_flag 0x42 the room state (0x02) goes first
    // and the heartbeat (0x40) keeps its bit for a later step.
    for (uint8_t i = 0; i < UDP_ACTSEND_BITS; i++) {
        const uint8_t bit = uint8_t(1u << i);
        if (server_info.active_cmd_flag & bit) {
            server_info.udp_send_flag = bit;
            server_info.udp_sta = 3;
            // Zero marks the first sending, which makes UDP_Exchange_Frame_No take a new number.
            server_info.udp_retry_cnt = 0;
            server_info.udp_retry_time = RETRY_FIRST_MS;
            break;
        }
    }
    return false;
}

void step_send(void) {
    const uint8_t bit = server_info.udp_send_flag;
    const uint32_t now = SysTick_1ms;
    switch (bit) {
    case UDP_ActSend_PowerChange_Flag:
    case UDP_ActSend_DevState_Flag:
    case UDP_ActSend_Reboot_Flag:
    case UDP_ActSend_RoomState_Flag:
    case UDP_ActSend_TimeSync_Flag:
        // These reports need an acknowledgement: the bit stays in active_cmd_flag until one
        // arrives or the retries run out.
        sender_call(bit);
        server_info.udp_retry_num = RETRIES;
        server_info.udp_retry_tick = now;
        server_info.udp_idle_tick = now;
        server_info.udp_sta = 4;
        break;
    case UDP_ActSend_Periodic_Flag:
    case UDP_ActSend_Heart_Flag:
        // No acknowledgement is awaited for these two, so the bit is cleared at once and the next
        // step is online again.
        sender_call(bit);
        server_info.udp_idle_tick = now;
        server_info.udp_send_flag = 0;
        server_info.active_cmd_flag &= uint8_t(~bit);
        server_info.udp_sta = 2;
        break;
    // Reached with bit 0 when the acknowledgement came after a repeat was scheduled but before it
    // was sent; the repeat is then dropped.
    default: server_info.udp_sta = 2; break;
    }
}

void step_wait_ack(void) {
    const uint8_t bit = server_info.udp_send_flag;
    // Udp_Internal_Report_Ack has cleared the flag: the exchange is complete.
    if (bit == 0) {
        server_info.udp_sta = 2;
        return;
    }
    if (server_info.udp_retry_cnt > server_info.udp_retry_num) {
        server_info.active_cmd_flag &= uint8_t(~bit);
        server_info.udp_sta = 2;
        return;
    }
    // The waits grow by 2 s: the report goes out, is repeated after 2 s and again after 4 s, and
    // is given up after another 6 s. That makes three sendings in about 12 s.
    if (!Time_Reached(SysTick_1ms, server_info.udp_retry_tick, server_info.udp_retry_time)) return;
    server_info.udp_retry_tick = SysTick_1ms;
    server_info.udp_retry_cnt = uint8_t(server_info.udp_retry_cnt + 1);
    if (server_info.udp_retry_cnt > server_info.udp_retry_num) {
        if (bit == UDP_ActSend_DevState_Flag) Udp_Internal_RoomState_Drop_Batch();
        // Giving up clears the bit, otherwise step_online would pick the same report again and
        // hold back those with higher bits.
        server_info.active_cmd_flag &= uint8_t(~bit);
        server_info.udp_sta = 2;
    } else {
        server_info.udp_sta = 3;
        server_info.udp_retry_time += RETRY_STEP_MS;
    }
    Dbg_Println(DBG_BIT_NET_STATUS, "udp_retry:%02x - %d - %d", bit, server_info.udp_retry_cnt,
                int(server_info.udp_retry_time));
}

void delayed_system_reply(void) {
    if (!server_info.search_ack_flag) return;
    // The delay is twice the last MAC byte in milliseconds, 0 to 510, so devices asked at the same
    // moment answer spread out. A last byte of 0x40 waits 128 ms.
    if (!Time_Reached(SysTick_1ms, server_info.search_ack_tick, uint32_t(MACAddr[5]) * 2u)) return;
    server_info.search_ack_tick = SysTick_1ms;
    server_info.search_ack_flag = 0;
    Udp_Internal_Read_MCU_System_SendAck(server_info.udp_ip, server_info.udp_port, server_info.ack_frame);
}

void init_wait(void) {
    if (!Time_Reached(SysTick_10ms, Udp_Internal_tick, INIT_WAIT_TICKS)) return;
    Udp_Internal_tick = SysTick_10ms;
    // The flag selects which upgrade reply is owed, 1 or 2; with any other value there is nothing
    // to send and start-up goes on.
    const uint8_t flag = SRAM_Read_Byte(SRAM_IAP_NET_UPGRADE_Flag_ADDRESS);
    uint8_t r;
    if (flag == 1) r = Udp_Internal_ReplyIAP();
    else if (flag == 2) r = Cloud_Internal_ReplyIAP();
    else {
        server_info.Udp_Internal_sta = STA_INIT_IDLE;
        return;
    }
    if (r == 0) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Upgrade success reply sent");
        // 0xFF is neither 1 nor 2, so the reply is not sent again at the next UDP layer start.
        SRAM_Write_Byte(0xFF, SRAM_IAP_NET_UPGRADE_Flag_ADDRESS);
        server_info.Udp_Internal_sta = STA_INIT_IDLE;
        return;
    }
    Dbg_Println(DBG_BIT_NET_STATUS, "Upgrade success reply refused: %02X", r);
    // The count starts at 0 in STA_INIT and is compared before it is raised: refusals one to five
    // store 1 to 5, and the sixth reads 5 and ends the wait. The upgrade flag keeps its value, so
    // the next start tries again.
    const uint8_t n = SRAM_Read_Byte(SRAM_IAP_UPGRADE_Reply_NUM_ADDRESS);
    if (n >= UPGRADE_REPLY_LIMIT) server_info.Udp_Internal_sta = STA_INIT_IDLE;
    SRAM_Write_Byte(uint8_t(n + 1), SRAM_IAP_UPGRADE_Reply_NUM_ADDRESS);
}

} // namespace

uint16_t UDP_Exchange_Frame_No(void) {
    // Repeats keep the number of the first sending, so a late acknowledgement of any of them still
    // matches.
    if (server_info.udp_retry_cnt == 0) exchange_frame_no = UDP_Frame_No_Next();
    return exchange_frame_no;
}

uint8_t Udp_Internal_Report_Ack(const uint8_t *data, uint16_t len, uint8_t bit) {
    if (!UDP_Frame_CRC_OK(data, len)) return UDP_RESULT_CRC_ERROR;
    // The CRC is checked first, so the number is taken only from an intact frame. A reply to an
    // earlier exchange carries another number and is ignored with 1.
    if (get_u16(data, 9) != exchange_frame_no) return 1;
    // The number is the exchange's: a reply of another kind is not its acknowledgement.
    if (server_info.udp_send_flag != 0 && server_info.udp_send_flag != bit) return 1;
    server_info.udp_send_flag = 0;
    server_info.active_cmd_flag &= uint8_t(~bit);
    server_info.udp_online_tick = SysTick_1ms;
    return UDP_RESULT_DONE;
}

void Udp_Internal_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    switch (server_info.Udp_Internal_sta) {
    case STA_INIT:
        // Without a cable link the state stays STA_INIT and the check is repeated on the next
        // pass.
        if (CH57xNET_GetPHYStatus() < PHY_LINK_UP) return;
        Dbg_Println(DBG_BIT_NET_STATUS, "UDP layer start");
        server_info.init_flag = 1;
        LOG_SYS_NET_Argc_Record(net_info.local_ip, MACAddr, server_info.dis_ip, server_info.tftp_ip);
        NET_Socket_Close(NET_SOCKET_MAIN);
        UDPSocketParamInit2(NET_SOCKET_MAIN, server_info.local_port, UDPSocket1_AppCallBack);
        // Starts the 100-ms wait before the first upgrade reply, giving the socket just opened
        // that time.
        Udp_Internal_tick = SysTick_10ms;
        Udp_IAP_sta = 0;
        SRAM_Write_Byte(0, SRAM_IAP_UPGRADE_Reply_NUM_ADDRESS);
        server_info.Udp_Internal_sta = STA_INIT_WAIT;
        break;
    case STA_INIT_WAIT: init_wait(); break;
    case STA_INIT_IDLE: server_info.Udp_Internal_sta = STA_SEND_RETRY; break;
    case STA_SEND_RETRY:
        Internal_TFTP_Task();
        KZR_UDP_Comm_Task();
        Udp_Internal_Dev_Control_Processing();
        break;
    default: break;
    }
}

void KZR_UDP_Comm_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (Time_Reached(SysTick_1ms, udp_state_tick, STEP_MS)) {
        // The stamp is set to the present time, not moved on by 100 ms, so a late pass causes one
        // step and no burst of catch-up steps.
        udp_state_tick = SysTick_1ms;
        if (!server_info.init_flag) return;
        // Tested before the counters, so scans, timers and retries all rest during a download.
        if (download_running()) {
            Dbg_Println(DBG_BIT_NET_STATUS, "%s", TEXT_COMM_PAUSED);
            comm_resting = true;
            return;
        }
        if (comm_resting) {
            // The offline timer stood still during the download: the server was not silent.
            comm_resting = false;
            server_info.udp_online_tick = SysTick_1ms;
        }
        server_info.udp_scan_cnt = uint8_t(server_info.udp_scan_cnt + 1);
        if (server_info.udp_scan_cnt >= SCAN_STEPS) {
            server_info.udp_scan_cnt = 0;
            server_info.udp_timesync_cnt = uint16_t(server_info.udp_timesync_cnt + 1);
            if (server_info.udp_timesync_cnt >= TIMESYNC_SCAN_TICKS) {
                server_info.udp_timesync_cnt = 0;
                server_info.active_cmd_flag |= UDP_ActSend_TimeSync_Flag;
            }
            server_info.udp_periodic_cnt = uint16_t(server_info.udp_periodic_cnt + 1);
            // udp_periodic_time counts scan ticks of 0.9 s: a value of 100 means a report every 90
            // s.
            if (server_info.udp_periodic_cnt >= server_info.udp_periodic_time) {
                server_info.udp_periodic_cnt = 0;
                server_info.active_cmd_flag |= UDP_ActSend_Periodic_Flag;
            }
            // Turns the one-time reboot mark into a pending bit, so the reason is queued once.
            if (server_info.rcu_reboot_flag) {
                server_info.rcu_reboot_flag = 0;
                server_info.active_cmd_flag |= UDP_ActSend_Reboot_Flag;
            }
            UDP_ActSend_PowerChange_Scan_State();
            Udp_Scan_Roomstate();
        }
        // Comes after the scans, so a bit they set can be picked up in the same step when online.
        switch (server_info.udp_sta) {
        case 1:
            if (step_registering()) return;
            break;
        case 2:
            if (step_online()) return;
            break;
        case 3: step_send(); return;
        case 4: step_wait_ack(); return;
        default: break;
        }
    }
    // Also reached on passes between the 100-ms steps, so the reply delay is not rounded to whole
    // steps.
    delayed_system_reply();
}
