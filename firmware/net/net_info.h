// The network state shared with the rest of the firmware: server_info (the link, DNS, UDP
// and report state) and tftp_log (the event-log upload settings). The bit fields fill each
// byte from its least significant bit.
#pragma once

#include <cstdint>

enum NET_STA : uint8_t {
    NET_INIT = 0,
    NET_PHY_WAIT = 1,
    NET_DHCP = 2,
    NET_DHCP_WAIT = 3,
    NET_TFTP = 4, // lookup of the log server name
    NET_DNS = 5,  // lookup of the server name
    NET_DNS2 = 6, // lookup of the second server name
    NET_WAIT = 7,
    NET_COMPLETE = 8,
    NET_MQTT_DNS = 9,
    NET_MQTT_INIT = 10,
    NET_MQTT_WAIT = 11,
    NET_WAIT_MAC_RESTART = 12,
    NET_START_TO_INIT = 13,
    NET_CON_WAIT = 14,
    NET_SOCKET_WAIT = 15,
};

struct __attribute__((packed)) NET_SERVER_INFO {
    uint8_t init_flag : 1;       // network usable; cleared by anyone who wants a restart
    uint8_t register_flag : 1;   // registration sent, reply outstanding
    uint8_t search_ack_flag : 1; // system-information reply due
    uint8_t dhcp_en : 1;         // obtain the address by DHCP
    uint8_t dns_sta : 4;         // DNS client state; 0 restarts the name look-ups
    uint8_t dhcp_flg : 1;
    uint8_t dns_flg : 1;          // a DNS reply is in the DNS buffer
    uint8_t Udp_Internal_sta : 4; // UDP layer state
    uint8_t PHY_State : 2;
    uint8_t register_num : 4; // registration time-outs
    uint8_t dns_fail : 4;     // failed attempts of the current lookup
    uint8_t server_dns_flag : 1;
    uint8_t tftp_dns_flag : 1;
    uint8_t mqtt_dns_flag : 1;
    uint8_t online_state : 3; // 0 not connected, 1 cable in, 2 or 3 registered
    uint8_t sync_tick : 2;    // time synchronisation state
    uint8_t udp_dns_flag : 1;
    uint8_t server_select : 1; // 1 local server from the register block, 0 found by name
    uint8_t net_retry_flag : 1;
    uint8_t net_retry_num : 5; // DHCP attempts that failed
    uint8_t con_flag : 1;        // direct mode
    uint8_t rcu_reboot_flag : 1; // reboot-reason report still to be queued
    uint8_t udp_scan_cnt : 6;    // step counter of the communication task
    uint8_t active_cmd_flag;     // due reports
    uint8_t net_sta;             // link state, NET_STA
    uint8_t dis_ip[4];           // server address
    uint8_t tftp_ip[4];          // log server address
    uint8_t udp_ip[4];
    uint8_t goal_ip[4];          // TFTP server of a download from a server
    uint16_t udp_port;
    uint16_t local_port;
    uint16_t goal_port;
    uint16_t dis_port;
    uint16_t frame_no;
    uint32_t wait_cot;
    uint32_t register_tick;
    uint32_t search_ack_tick;
    uint8_t udp_sta;
    uint8_t udp_send_flag;
    uint8_t udp_retry_cnt;
    uint8_t udp_retry_num;
    uint16_t ack_frame;
    uint16_t udp_timesync_cnt;
    uint16_t udp_periodic_cnt;
    uint16_t udp_periodic_time;
    uint32_t udp_retry_tick;
    uint32_t udp_retry_time;
    uint32_t con_tick;
    uint32_t udp_idle_tick;
    uint32_t udp_online_tick;
    uint32_t udp_online_time;
};
static_assert(sizeof(NET_SERVER_INFO) == 82, "NET_SERVER_INFO layout");

#define TFTP_LOG_DOMAIN_LEN 100u
#define TFTP_LOG_PORT_DEFAULT 69u

// Event-log upload settings (their register-block image at offset 0x180 has this layout).
struct __attribute__((packed)) TFTP_LOG {
    uint16_t Port;  // TFTP port of the log server
    uint16_t Time;  // log lifetime in hours
    uint8_t DN_Lens;
    char DomainName[TFTP_LOG_DOMAIN_LEN];
};
static_assert(sizeof(TFTP_LOG) == 105, "TFTP_LOG layout");

#define NET_DOMAIN_NAME_LEN 64u // ServerDename: at most 63 characters and the 0

// Socket id slots of net_info.SocketId.
#define NET_SOCKET_MAIN 0
#define NET_SOCKET_TFTP_CMD 1
#define NET_SOCKET_TFTP_DATA 2
#define NET_SOCKET_DNS 3

struct __attribute__((packed)) NET_INFO {
    uint8_t local_ip[4];
    uint8_t gwip_addr[4];
    uint8_t mask[4];
    uint8_t SocketId[4]; // library socket ids per slot (0 is a valid id)
    char ServerDename[NET_DOMAIN_NAME_LEN];
};
static_assert(sizeof(NET_INFO) == 80, "NET_INFO layout");

extern NET_SERVER_INFO server_info;
extern NET_INFO net_info;
extern TFTP_LOG tftp_log;
extern uint8_t DNS_num;                  // failed look-ups of the name being looked up
extern volatile uint32_t SysTick_10ms;   // advanced by the timer-0 interrupt
extern uint8_t DNS_SERVER_IP[4];         // first DNS server
extern const uint8_t DNS_SERVER_IP2[4];  // second DNS server (built in)

// Takes the log lifetime from register 0x182 (0 or above 720 hours: 720). Called at start-up
// after the register block is read, so that the lifetime step has a real value before the
// network layer loads its settings.
void TFTP_LOG_Time_Load(void);
