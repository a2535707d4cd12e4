/*
 * Defines the network state shared by the link task, the DNS client and the UDP layer, with the
 * values it has before the first network start. The link task then overwrites much of it from the
 * register block, DHCP and name look-ups. The one function here refreshes the log lifetime alone,
 * without touching the other log settings.
 */
#include "net/net_info.h"

#include "board/register_block.h"
#include "net/net_settings.h"

// With net_sta at NET_INIT the first pass of the link task makes a full start; it also advances
// local_port before opening the main socket.
NET_SERVER_INFO server_info = {
    .init_flag = 0,
    .register_flag = 0,
    .search_ack_flag = 0,
    .dhcp_en = 1,
    .dns_sta = 0,
    .dhcp_flg = 0,
    .dns_flg = 0,
    .Udp_Internal_sta = 0,
    .PHY_State = 0,
    .register_num = 0,
    .dns_fail = 0,
    .server_dns_flag = 0,
    .tftp_dns_flag = 0,
    .mqtt_dns_flag = 0,
    .online_state = 0,
    .sync_tick = 0,
    .udp_dns_flag = 0,
    .server_select = 0,
    .net_retry_flag = 0,
    .net_retry_num = 0,
    .con_flag = 0,
    .rcu_reboot_flag = 1,
    .udp_scan_cnt = 0,
    .active_cmd_flag = 0,
    .net_sta = NET_INIT,
    .dis_ip = NET_BUILTIN_SERVER_IP,
    .tftp_ip = NET_BUILTIN_LOG_SERVER_IP,
    .udp_ip = {0, 0, 0, 0},
    .goal_ip = NET_BUILTIN_TFTP_SERVER_IP,
    .udp_port = 0,
    .local_port = 3341,
    .goal_port = 0,
    .dis_port = 3339,
    .frame_no = 0x8000,
    .wait_cot = 0,
    .register_tick = 0,
    .search_ack_tick = 0,
    .udp_sta = 1,
    .udp_send_flag = 0,
    .udp_retry_cnt = 0,
    .udp_retry_num = 0,
    .ack_frame = 0,
    .udp_timesync_cnt = 0,
    .udp_periodic_cnt = 0,
    .udp_periodic_time = 0,
    .udp_retry_tick = 0,
    .udp_retry_time = 2000,
    .con_tick = 0,
    .udp_idle_tick = 0,
    .udp_online_tick = 0,
    .udp_online_time = 0,
};

NET_INFO net_info = {
    .local_ip = {0, 0, 0, 0},
    .gwip_addr = {0, 0, 0, 0},
    .mask = {0, 0, 0, 0},
    .SocketId = {0, 0, 0, 0},
    .ServerDename = NET_BUILTIN_SERVER_NAME,
};

uint8_t DNS_num;
// Volatile because the main loop reads it while the interrupt handler changes it.
volatile uint32_t SysTick_10ms;
// Writable, unlike the second server, because each network start loads it anew.
uint8_t DNS_SERVER_IP[4] = NET_BUILTIN_DNS1;
const uint8_t DNS_SERVER_IP2[4] = NET_BUILTIN_DNS2;

// The lifetime starts at its default, so that logging does not end at the first lifetime
// step even when nothing has loaded the settings yet.
TFTP_LOG tftp_log = {.Port = TFTP_LOG_PORT_DEFAULT, .Time = Register_TFTPLOGTime_DEFAULT, .DN_Lens = 0, .DomainName = {}};

void TFTP_LOG_Time_Load(void) { tftp_log.Time = Register_Get_Log_Lifetime(); }
