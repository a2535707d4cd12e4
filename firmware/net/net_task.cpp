/*
 * Brings the Ethernet link up and restarts it after trouble, as a state machine that NetWork_Task
 * advances one step per call, with server_info.net_sta as its state. A start runs from library
 * initialisation through cable detection, optional DHCP and the name look-ups to NET_COMPLETE,
 * where the UDP layer works. There, a cleared init_flag closes the main socket, ends a running
 * transfer and leads through a MAC restart back to NET_INIT. Library hooks act from the side: the
 * DHCP callback moves the state on, and cable or address trouble clears init_flag. Waits count
 * from wait_cot, in 1-ms or 10-ms ticks depending on the state.
 */
#include "net/net_task.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/heap.h"
#include "board/register_block.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "chip.h"
#include "logic/dev_action.h"
#include "net/dns.h"
#include "net/iap.h"
#include "net/net_info.h"
#include "net/net_settings.h"
#include "net/tftp.h"
#include "net/udp_comm.h"
#include "net/udp_frame.h"
#include "startup.h"

namespace {

// ---------------------------------------------------------------- the library's pools
uint8_t net_rx_pool[NET_RX_QUEUE * NET_RX_BUF_LEN];
// Entries have the receive buffer's length here too, so an outgoing frame gets as much room as an
// incoming one.
uint8_t net_tx_pool[NET_TX_QUEUE * NET_RX_BUF_LEN];
uint8_t net_heap_pool[NET_HEAP_LEN];
uint8_t net_arp_pool[NET_ARP_ENTRIES * NET_ARP_ENTRY_LEN];
uint8_t net_socket_pool[NET_SOCKET_COUNT * NET_SOCKET_REC_LEN];

constexpr uint8_t NET_LIB_MISC = 43;           // TCP send and receive copy, 5 reassembly buffers
constexpr uint32_t NET_LIB_WORD = 0x52A484u;   // 4 rx / 2 tx queue entries, ping, TCP retries 10/10, MAC IRQ
// Returned by CH57xNET_LibInit itself, before the library is configured, when the library's
// version differs from the one in its header.
constexpr uint8_t NET_LIB_VERSION_ERROR = 0xFC;
constexpr uint32_t TMR0_10MS_CYCLES = 320000;  // 10 ms of the 32-MHz clock

// ---------------------------------------------------------------- timing of the link
constexpr uint32_t PHY_WAIT_TICKS = 3000;      // 30 s in 10-ms ticks
constexpr uint32_t CON_WAIT_TICKS = 20;        // 200 ms
constexpr uint32_t DHCP_WAIT_MS = 10000;
// Counts attempts, not repeats: three waits of 10 s, so about 30 s pass before the MAC is
// restarted.
constexpr uint32_t DHCP_RETRY_LIMIT = 3;
constexpr uint32_t SOCKET_WAIT_MS = 200;
constexpr uint32_t MAC_RESTART_TICKS = 100;    // 1 s
constexpr uint32_t DIRECT_MODE_S = 10;
constexpr uint8_t DNS_FAIL_LIMIT = 5;          // the sixth failure moves on

// ---------------------------------------------------------------- settings
constexpr uint32_t DIS_PORT_DEFAULT = 3339;
// Milliseconds: 1 s to 2 h are accepted, and a value outside that range becomes 10 minutes.
constexpr uint32_t ONLINE_TIME_MIN = 1000, ONLINE_TIME_MAX = 7200000, ONLINE_TIME_DEFAULT = 600000;
// The limits are in milliseconds, but the default is already in the stored unit of seconds: a
// register value of 60000 would also end up as 60.
constexpr uint32_t PERIODIC_MIN = 10000, PERIODIC_MAX = 7200000, PERIODIC_DEFAULT_TICKS = 60;
// Exclusive limit: the longest accepted name has 99 characters, which with its 0 fills DomainName
// exactly.
constexpr uint8_t TFTP_NAME_MAX = 100;

// Tells whether a slot's id in net_info.SocketId is in use. The id cannot tell this itself,
// because 0 is a valid id.
bool socket_open[4];
bool upgrade_flag_checked; // the first network start after a reset has looked at 0x8E606
// The library's start error of the last network start, 0 when it started. The start is
// retried on every pass; while it keeps failing, the settings are not logged again and the
// error is logged once a code, so that a permanent error (a wrong library version) does not
// wear the event log away.
uint8_t lib_init_error;
// True only while state_init loads the settings for a repeated start; calls of
// NetWork_Parameter_Get from elsewhere find it false and do log.
bool settings_quiet;

void copy_name(char *dst, const char *src, uint32_t n) {
    CPU_CHARGE(CPU_COST_COPY_BYTE * n);
    std::memcpy(dst, src, n);
}

// Reads len bytes of the register block at off into out, terminated.
void register_text(uint32_t off, uint32_t len, char *out) {
    CPU_CHARGE(CPU_COST_COPY_BYTE * len);
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(out), uint16_t(len), SRAM_Register_Start_Addr + off);
    // The terminator goes behind the text, so out needs room for len + 1 bytes.
    out[len] = 0;
}

void register_ip(uint32_t off, uint8_t out[4]) {
    SRAM_Read_Buff(out, 4, SRAM_Register_Start_Addr + off);
}

// Chooses the server name by the stored length. At 0 the built-in name is used; from 1 to 63 the
// stored text is used if it is a valid domain, otherwise the built-in one. The text goes through a
// local buffer, so an invalid one never reaches ServerDename.
void load_server_name(void) {
    const uint32_t len = Register_Read_DW(Register_KZRServerDmLen_OFFSET);
    char name[NET_DOMAIN_NAME_LEN];
    if (len == 0) {
        copy_name(net_info.ServerDename, NET_BUILTIN_SERVER_NAME, sizeof NET_BUILTIN_SERVER_NAME);
    } else if (len < NET_DOMAIN_NAME_LEN) {
        register_text(Register_KZRServerDmName_OFFSET, len, name);
        if (is_valid_domain(name)) copy_name(net_info.ServerDename, name, len + 1);
        else copy_name(net_info.ServerDename, NET_BUILTIN_SERVER_NAME, sizeof NET_BUILTIN_SERVER_NAME);
    } else {
        // A length of 64 or more cannot fit, so the register text is not read and the name already
        // in memory stays if it is valid. The 0 is forced into the last byte first, because the
        // check runs to the terminator.
        net_info.ServerDename[NET_DOMAIN_NAME_LEN - 1] = 0;
        if (!is_valid_domain(net_info.ServerDename))
            copy_name(net_info.ServerDename, NET_BUILTIN_SERVER_NAME, sizeof NET_BUILTIN_SERVER_NAME);
    }
}

// Port 0 and 0xFFFF count as not set and give port 69. The name is taken from the register block
// only when its length is 1 to 99 and the text is a valid domain; every other case ends in the
// built-in name below.
void load_log_settings(void) {
    uint16_t port = Register_Read_Word(Register_TFTPLOGPort_OFFSET);
    tftp_log.Port = (port == 0 || port == 0xFFFF) ? uint16_t(TFTP_LOG_PORT_DEFAULT) : port;
    tftp_log.Time = Register_Get_Log_Lifetime();
    const uint8_t len = Register_Read_Byte(Register_TFTPDmLens_OFFSET);
    char name[TFTP_LOG_DOMAIN_LEN + 1];
    if (len > 0 && len < TFTP_NAME_MAX) {
        register_text(Register_TFTPDmName_OFFSET, len, name);
        if (is_valid_domain(name)) {
            copy_name(tftp_log.DomainName, name, uint32_t(len) + 1);
            tftp_log.DN_Lens = len;
            return;
        }
    }
    copy_name(tftp_log.DomainName, NET_BUILTIN_LOG_SERVER_NAME, NET_BUILTIN_LOG_SERVER_NAME_LEN);
    tftp_log.DN_Lens = NET_BUILTIN_LOG_SERVER_NAME_LEN;
}

// Moves to the next port of the range, and back to the first one from the last port or from a
// value outside the range. It runs on each loading of the settings, so a restarted network
// normally opens its main socket on a different port than before.
void next_local_port(void) {
    const uint16_t p = server_info.local_port;
    server_info.local_port =
        (p >= NET_LOCAL_PORT_FIRST && p < NET_LOCAL_PORT_LAST) ? uint16_t(p + 1) : uint16_t(NET_LOCAL_PORT_FIRST);
}

// A download still on the line ends with the network: its sockets and records go.
void cancel_running_job(void) {
    IAPVarTypeStruct *job = IAPVarTypeStruct_Ptr;
    // Only a job in IAPSTART is ended; one in another state keeps its record and its sockets.
    if (job == nullptr || IAP_Get_IapState(job) != IAPSTART) return;
    Dbg_Println(DBG_BIT_NET_STATUS, "Network restart ends the running transfer");
    NET_Socket_Close(NET_SOCKET_TFTP_CMD);
    NET_Socket_Close(NET_SOCKET_TFTP_DATA);
    CH57xNET_CloseMac();
    // The state is written while the record still exists. After each release the pointer is
    // nulled, since NULL is how the rest of the firmware recognises that there is no job.
    IAP_Set_IapState(job, IAPFINISH);
    Heap_Free(job);
    IAPVarTypeStruct_Ptr = nullptr;
    Heap_Free(tftp_args);
    tftp_args = nullptr;
}

// Before the first network start after a power-on (or after flags that cannot be trusted),
// the download result byte holds whatever the SRAM came up with: no reply is due.
void upgrade_flag_check(void) {
    // Runs once per reset, because start-up clears the flag. Later network restarts leave the
    // result byte alone, and so does a reset for another reason, when the byte may hold a real
    // result.
    if (upgrade_flag_checked) return;
    upgrade_flag_checked = true;
    const uint32_t reason = SRAM_Read_DW(SRAM_Reset_Reason_Addr);
    if (reason == RESET_REASON_POWER_ON || reason == RESET_REASON_INVALID_FLAGS)
        SRAM_Write_Byte(0xFF, SRAM_IAP_NET_UPGRADE_Flag_ADDRESS);
}

// Prepares a whole network start in one pass. Look-up state and flags are reset first, then the
// settings are loaded, because the library needs the addresses and the MAC when it starts. Only a
// successful start sets the timers and moves on to NET_PHY_WAIT.
void state_init(void) {
    DNS_num = 0;
    DNS_Lookup_End();
    upgrade_flag_check();
    server_info.init_flag = 0;
    server_info.dhcp_flg = 0;
    server_info.Udp_Internal_sta = STA_INIT;
    server_info.register_num = 0;
    server_info.server_dns_flag = 0;
    server_info.tftp_dns_flag = 0;
    server_info.mqtt_dns_flag = 0;
    server_info.online_state = 0;
    server_info.udp_sta = 1;
    settings_quiet = lib_init_error != 0;
    NetWork_Parameter_Get();
    settings_quiet = false;
    CH57xNET_OpenMac();
    if (lib_init_error == 0)
        Dbg_Println(DBG_BIT_NET_STATUS, "MAC %02X-%02X-%02X-%02X-%02X-%02X", MACAddr[0], MACAddr[1], MACAddr[2],
                    MACAddr[3], MACAddr[4], MACAddr[5]);
    const uint8_t r = CH57xNET_LibInit(net_info.local_ip, net_info.gwip_addr, net_info.mask, MACAddr);
    // On an error net_sta stays NET_INIT, so the next pass tries again. The same code twice in a
    // row is logged once; a different code following it is logged as well.
    if (r != 0) {
        if (r != lib_init_error) {
            Dbg_Println(DBG_BIT_NET_STATUS, "CH57xNETLibInit Error %02X", r);
            LOG_LogicInfo_DebugRecord("CH57xNETLibInit Error %02X", r);
        }
        lib_init_error = r;
        return;
    }
    lib_init_error = 0;
    Dbg_Println(DBG_BIT_NET_STATUS, "CH57xNETLibInit Success");
    // On the first start the timer begins only after the library is running, because its interrupt
    // handler calls into the library. The time stamps below are taken after that.
    TMR0_TimerInit(TMR0_10MS_CYCLES);
    TMR0_ITCfg(ENABLE, TMR0_3_IT_CYC_END);
    NVIC_EnableIRQ(TMR0_IRQn);
    NVIC_EnableIRQ(ETH_IRQn);
    server_info.wait_cot = SysTick_10ms;
    server_info.con_tick = SysTick_1s;
    server_info.udp_sta = 1;
    server_info.register_num = 0;
    server_info.udp_timesync_cnt = 0;
    server_info.udp_periodic_cnt = 0;
    server_info.udp_idle_tick = SysTick_1ms;
    server_info.udp_send_flag = 0;
    server_info.net_sta = NET_PHY_WAIT;
}

// Waits up to 30 s for the link. When it comes up, the main socket is opened at once and wait_cot
// is set anew, so that the 200 ms of NET_CON_WAIT count from this moment; without a link the MAC
// is restarted.
void state_phy_wait(void) {
    if (CH57xNET_GetPHYStatus() >= PHY_LINK_UP) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Cable in, link up");
        UDPSocketParamInit2(NET_SOCKET_MAIN, server_info.local_port, UDPSocket1_AppCallBack);
        server_info.online_state = 1;
        server_info.wait_cot = SysTick_10ms;
        LOG_SYS_PHY_Change_Record(1);
        server_info.net_sta = NET_CON_WAIT;
    } else if (Time_Passed(SysTick_10ms, server_info.wait_cot, PHY_WAIT_TICKS)) {
        Dbg_Println(DBG_BIT_NET_STATUS, "PHY negotiation failed");
        server_info.net_sta = NET_START_TO_INIT;
    }
}

// One DNS step of a look-up state. The answer goes into target only when it is a usable
// address; 0.0.x.x counts as a failed attempt like no answer.
enum DnsStep : uint8_t { DNS_STEP_BUSY, DNS_STEP_GOOD, DNS_STEP_GIVEN_UP, DNS_STEP_GIVEN_UP_INVALID };

// Works on a copy of target, so a failed or unusable answer leaves the old address in place. BUSY
// covers both a look-up still running and a failure that will be retried; the caller stays in its
// state for either and moves on for the other results.
DnsStep dns_step(const char *name, uint8_t target[4]) {
    uint8_t answer[4];
    std::memcpy(answer, target, 4);
    const uint8_t r = DnsQuery_Task(NET_SOCKET_DNS, name, answer);
    if (r == 0) return DNS_STEP_BUSY;
    // DnsQuery_Task needs its state back at 0 after any final result, before the retry or the next
    // name can begin.
    server_info.dns_sta = DNS_INIT;
    if (r == 1) {
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS %s: %d.%d.%d.%d", name, answer[0], answer[1], answer[2], answer[3]);
        if (answer[0] != 0 || answer[1] != 0) {
            std::memcpy(target, answer, 4);
            DNS_num = 0;
            DNS_Lookup_End();
            return DNS_STEP_GOOD;
        }
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS %s: invalid address", name);
    } else {
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS %s failed", name);
    }
    DNS_num = uint8_t(DNS_num + 1);
    // Failures one to five give BUSY and a new attempt on the next pass; the sixth makes DNS_num 6
    // and gives up. The counter goes back to 0 at each end because the next name shares it.
    if (DNS_num <= DNS_FAIL_LIMIT) return DNS_STEP_BUSY;
    DNS_num = 0;
    DNS_Lookup_End();
    return r == 1 ? DNS_STEP_GIVEN_UP_INVALID : DNS_STEP_GIVEN_UP;
}

// The working state. The UDP layer gets its step first, then init_flag decides whether the network
// goes on or restarts.
void state_complete(void) {
    Udp_Internal_Task();
    // Direct mode ends 10 s after con_tick. Clearing init_flag here makes the restart below happen
    // in this same pass.
    if (server_info.con_flag && Time_Passed(SysTick_1s, server_info.con_tick, DIRECT_MODE_S)) {
        server_info.con_flag = 0;
        server_info.con_tick = SysTick_1s;
        server_info.init_flag = 0;
        Dbg_Println(DBG_BIT_NET_STATUS, "Direct mode timed out");
    }
    // init_flag is 0 after state_init and nothing in this task sets it. Udp_Internal_Task, or
    // something before it, must have set it by now, or the first pass in this state already
    // restarts the network.
    if (server_info.init_flag) return;
    Dbg_Println(DBG_BIT_NET_STATUS, "Network re-initialisation");
    server_info.net_sta = NET_START_TO_INIT;
    server_info.online_state = 0;
    DevActionGlobal.TimeSyncFlag = 0;
    // The sockets are closed while the MAC is still open; NET_START_TO_INIT closes it on the next
    // pass.
    NET_Socket_Close(NET_SOCKET_MAIN);
    cancel_running_job();
}

} // namespace

// ---------------------------------------------------------------- sockets
void mStopIfError(uint8_t code) {
    // Does not stop anything: the code is printed and the caller carries on.
    if (code != 0) Dbg_Println(DBG_BIT_NET_STATUS, "mStopIfError: %02X", code);
}

// Opens a UDP socket in a slot, closing the one already there so that its id is not lost. The
// result is the library's code, 0 when open, or NET_ERR_ARG for a slot above 3.
uint8_t UDPSocketParamInit2(uint8_t slot, uint16_t local_port, NET_RECV_CALLBACK cb) {
    if (slot >= 4) return NET_ERR_ARG;
    NET_Socket_Close(slot);
    NET_SOCKET_PARAM p;
    std::memset(&p, 0, sizeof p);
    // The default destination is the broadcast address, on the same port number as the local one.
    std::memset(p.dest_ip, 0xFF, 4);
    p.dest_port = local_port;
    p.local_port = local_port;
    p.proto = NET_PROTO_UDP;
    // Both set-up functions hand over the same receive buffer, so received data must be used or
    // copied before one of these sockets receives again.
    p.recv_buf = SocketRecvBuf;
    p.recv_buf_len = RECE_BUF_LEN;
    p.recv_cb = cb;
    const uint8_t r = CH57xNET_SocketCreat(&net_info.SocketId[slot], &p);
    mStopIfError(r);
    socket_open[slot] = r == 0;
    return r;
}

// Like UDPSocketParamInit2, but bound to one server address and without a receive callback:
// replies are fetched from CH57xNET_HandleSockInt through DNS_Reply_Take. An error is only
// returned, not printed.
uint8_t DNS_SocketParamInit(uint8_t slot, const uint8_t server[4], uint16_t local_port, uint16_t remote_port) {
    if (slot >= 4) return NET_ERR_ARG;
    NET_Socket_Close(slot);
    NET_SOCKET_PARAM p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.dest_ip, server, 4);
    p.dest_port = remote_port;
    p.local_port = local_port;
    p.proto = NET_PROTO_UDP;
    p.recv_buf = SocketRecvBuf;
    p.recv_buf_len = RECE_BUF_LEN;
    p.recv_cb = nullptr;
    const uint8_t r = CH57xNET_SocketCreat(&net_info.SocketId[slot], &p);
    socket_open[slot] = r == 0;
    return r;
}

// Closing an empty slot or one outside the range does nothing, so callers may close without asking
// first. The slot counts as empty afterwards even when the library reports an error.
void NET_Socket_Close(uint8_t slot) {
    if (slot >= 4 || !socket_open[slot]) return;
    socket_open[slot] = false;
    mStopIfError(CH57xNET_SocketClose(net_info.SocketId[slot], 0));
}

// The open flag is checked too, because a closed slot keeps its old id, which the library may have
// given to another socket since.
uint8_t NET_Socket_Is(uint8_t slot, uint8_t sock) {
    return (slot < 4 && socket_open[slot] && net_info.SocketId[slot] == sock) ? 1 : 0;
}

// ---------------------------------------------------------------- settings
uint8_t is_valid_domain(const char *name) {
    // Accepts letters, digits, single hyphens and single dots, with neither a hyphen nor a dot at
    // either end. The length is not checked, so callers limit it and must pass terminated text.
    if (name == nullptr) return 0;
    uint32_t dots = 0;
    uint32_t n = 0;
    char prev = 0;
    uint8_t ok = 1;
    for (const char *p = name; *p && ok; ++p, ++n) {
        const char c = *p;
        const bool last = p[1] == 0;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        } else if (c == '-') {
            if (n == 0 || last || prev == '-') ok = 0; // "--" too
        } else if (c == '.') {
            if (n == 0 || last || prev == '.') ok = 0; // ".." too
            dots++;
        } else {
            ok = 0;
        }
        prev = c;
    }
    CPU_CHARGE(CPU_COST_SCAN_BYTE * n);
    if (!ok) Dbg_Println(DBG_BIT_NET_STATUS, "domain refused: %.64s", name);
    // At least two dots are required: "a.b.c" passes, while "a.b" and an empty name do not.
    return (ok && dots >= 2) ? 1 : 0;
}

// Loads the settings from the register block. Ports, times and names outside their limits are
// replaced by defaults; static addresses are taken as they stand. Each call also changes the local
// port, so calling it while the main socket is open makes local_port differ from that socket's
// port.
void NetWork_Parameter_Get(void) {
    const uint8_t static_addr = Register_Read_Byte(Register_NetInfo_EN_OFFSET + 1);
    if (static_addr == 1) {
        register_ip(Register_NetIP_OFFSET, net_info.local_ip);
        register_ip(Register_NetGateway_OFFSET, net_info.gwip_addr);
        register_ip(Register_NetMask_OFFSET, net_info.mask);
        register_ip(Register_DNSServerIP_OFFSET, DNS_SERVER_IP);
    } else {
        // Without a static address the last two MAC bytes form the host part, which keeps units
        // with different endings apart. Bytes 0x12 and 0x34 give an address ending in 18.52 and a
        // gateway ending in 18.1. DHCP may replace both later.
        const uint8_t ip[4] = {192, 168, MACAddr[4], MACAddr[5]};
        const uint8_t gw[4] = {192, 168, MACAddr[4], 1};
        const uint8_t mask[4] = {255, 255, 0, 0};
        const uint8_t dns[4] = NET_BUILTIN_DNS1;
        std::memcpy(net_info.local_ip, ip, 4);
        std::memcpy(net_info.gwip_addr, gw, 4);
        std::memcpy(net_info.mask, mask, 4);
        std::memcpy(DNS_SERVER_IP, dns, 4);
    }
    // Only the value 2 turns DHCP off, so an unset or unknown value leaves it on. The local server
    // below works the other way round and needs exactly 1.
    server_info.dhcp_en = Register_Read_Byte(Register_NetInfo_EN_OFFSET) == 2 ? 0 : 1;
    server_info.server_select = Register_Read_Byte(Register_NetInfo_EN_OFFSET + 2) == 1 ? 1 : 0;
    const uint32_t port = Register_Read_DW(Register_WebServerPort_OFFSET);
    // The register is 32 bits wide, so the range is checked before narrowing: 1 to 65534 are kept,
    // anything else becomes 3339.
    server_info.dis_port = (port == 0 || port >= 0xFFFF) ? uint16_t(DIS_PORT_DEFAULT) : uint16_t(port);
    load_server_name();
    const uint32_t offline = Register_Read_DW(Register_NetOfflineTime_OFFSET);
    server_info.udp_online_time = (offline >= ONLINE_TIME_MIN && offline <= ONLINE_TIME_MAX) ? offline : ONLINE_TIME_DEFAULT;
    const uint32_t periodic = Register_Read_DW(Register_UDPPeriodicTime_OFFSET);
    // Stored in seconds, which lets the upper limit of 7200000 ms fit 16 bits as 7200.
    server_info.udp_periodic_time =
        (periodic >= PERIODIC_MIN && periodic <= PERIODIC_MAX) ? uint16_t(periodic / 1000u) : uint16_t(PERIODIC_DEFAULT_TICKS);
    load_log_settings();
    next_local_port();
    if (settings_quiet) return; // a retry of a start that failed: logged already

    const uint8_t *ip = net_info.local_ip, *gw = net_info.gwip_addr, *mk = net_info.mask;
    Dbg_Println(DBG_BIT_NET_STATUS, "IP %d.%d.%d.%d gateway %d.%d.%d.%d mask %d.%d.%d.%d DNS %d.%d.%d.%d", ip[0], ip[1],
                ip[2], ip[3], gw[0], gw[1], gw[2], gw[3], mk[0], mk[1], mk[2], mk[3], DNS_SERVER_IP[0], DNS_SERVER_IP[1],
                DNS_SERVER_IP[2], DNS_SERVER_IP[3]);
    Dbg_Println(DBG_BIT_NET_STATUS, "DHCP %d, local server %d, server port %u, name %s", server_info.dhcp_en,
                server_info.server_select, unsigned(server_info.dis_port), net_info.ServerDename);
    LOG_SYS_NET_Argc_Init_Record(net_info.local_ip, net_info.gwip_addr, net_info.mask, DNS_SERVER_IP, static_addr,
                                 server_info.dhcp_en, server_info.server_select);
    LOG_LogicInfo_DebugRecord("Local port:%u", unsigned(server_info.local_port));
    LOG_LogicInfo_DebugRecord("Server port:%u name:%s", unsigned(server_info.dis_port), net_info.ServerDename);
    LOG_LogicInfo_DebugRecord("Offline time:%u ms periodic:%u", unsigned(server_info.udp_online_time),
                              unsigned(server_info.udp_periodic_time));
}

// ---------------------------------------------------------------- the link state machine
void NetWork_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    // One state is handled per call; a state set here takes effect on the next pass, which keeps
    // the main loop from being held up by a wait.
    switch (server_info.net_sta) {
    case NET_INIT: state_init(); break;
    case NET_PHY_WAIT: state_phy_wait(); break;
    // After the pause the path splits: with DHCP the address is requested first, otherwise the
    // look-ups start at once with the address already given to the library.
    case NET_CON_WAIT:
        if (Time_Passed(SysTick_10ms, server_info.wait_cot, CON_WAIT_TICKS)) {
            server_info.wait_cot = SysTick_10ms;
            server_info.net_sta = server_info.dhcp_en ? NET_DHCP : NET_DNS;
        }
        break;
    case NET_DHCP:
        Dbg_Println(DBG_BIT_NET_STATUS, "DHCP start");
        mStopIfError(CH57xNET_DHCPStart(CH57xNET_DHCPCallBack));
        // From here wait_cot holds 1-ms ticks, as NET_DHCP_WAIT and NET_SOCKET_WAIT expect, and no
        // longer 10-ms ticks.
        server_info.wait_cot = SysTick_1ms;
        server_info.net_sta = NET_DHCP_WAIT;
        break;
    case NET_DHCP_WAIT:
        // Handles only the time-out. Success leaves this state through CH57xNET_DHCPCallBack,
        // which sets net_sta itself; a failure reported there changes nothing, so the wait runs
        // its full 10 s.
        if (Time_Reached(SysTick_1ms, server_info.wait_cot, DHCP_WAIT_MS)) {
            Dbg_Println(DBG_BIT_NET_STATUS, "DHCP failed after %u ms", unsigned(SysTick_1ms - server_info.wait_cot));
            server_info.wait_cot = SysTick_1ms;
            CH57xNET_DHCPStop();
            server_info.net_retry_num = uint8_t(server_info.net_retry_num + 1);
            server_info.net_sta = NET_DHCP;
            // The first and second time-outs ask again through NET_DHCP; the third clears the
            // counter and restarts the MAC.
            if (server_info.net_retry_num >= DHCP_RETRY_LIMIT) {
                server_info.net_retry_num = 0;
                Dbg_Println(DBG_BIT_NET_STATUS, "DHCP retry limit");
                NET_Socket_Close(NET_SOCKET_MAIN);
                server_info.net_sta = NET_START_TO_INIT;
            }
        }
        break;
    // Entered from the DHCP callback, which closed the main socket. It is opened again 200 ms
    // later, now under the leased address.
    case NET_SOCKET_WAIT:
        if (Time_Reached(SysTick_1ms, server_info.wait_cot, SOCKET_WAIT_MS)) {
            Dbg_Println(DBG_BIT_NET_STATUS, "Main socket again after DHCP");
            UDPSocketParamInit2(NET_SOCKET_MAIN, server_info.local_port, UDPSocket1_AppCallBack);
            server_info.net_sta = NET_DNS;
        }
        break;
    case NET_DNS:
        // A configured local server needs no look-up: its address comes straight from the register
        // block, and server_dns_flag stays 0 to show that no name was resolved.
        if (server_info.server_select) {
            register_ip(Register_WebServerIP_OFFSET, server_info.dis_ip);
            server_info.server_dns_flag = 0;
            Dbg_Println(DBG_BIT_NET_STATUS, "Local server %d.%d.%d.%d", server_info.dis_ip[0], server_info.dis_ip[1],
                        server_info.dis_ip[2], server_info.dis_ip[3]);
            server_info.net_sta = NET_DNS2;
        } else {
            const DnsStep r = dns_step(net_info.ServerDename, server_info.dis_ip);
            if (r == DNS_STEP_GOOD) server_info.server_dns_flag = 1;
            if (r == DNS_STEP_GIVEN_UP_INVALID) server_info.server_dns_flag = 0;
            // Giving up does not stop the start: the state moves on with the address dis_ip had
            // before. The two look-ups below behave the same way.
            if (r != DNS_STEP_BUSY) server_info.net_sta = NET_DNS2;
        }
        break;
    case NET_DNS2:
        if (dns_step(NET_BUILTIN_SERVER2_NAME, server_info.udp_ip) != DNS_STEP_BUSY) server_info.net_sta = NET_TFTP;
        break;
    case NET_TFTP: {
        const DnsStep r = dns_step(tftp_log.DomainName, server_info.tftp_ip);
        if (r == DNS_STEP_GOOD) server_info.tftp_dns_flag = 1;
        if (r != DNS_STEP_BUSY) server_info.net_sta = NET_COMPLETE;
        break;
    }
    case NET_COMPLETE: state_complete(); break;
    case NET_START_TO_INIT:
        CH57xNET_CloseMac();
        // Back to 10-ms ticks for the one-second pause. Timer 0 has to keep running with the MAC
        // closed, because that pause is counted by it.
        server_info.wait_cot = SysTick_10ms;
        Dbg_Println(DBG_BIT_NET_STATUS, "MAC closed");
        server_info.net_sta = NET_WAIT_MAC_RESTART;
        break;
    case NET_WAIT_MAC_RESTART:
        if (Time_Passed(SysTick_10ms, server_info.wait_cot, MAC_RESTART_TICKS)) {
            server_info.wait_cot = SysTick_10ms;
            Dbg_Println(DBG_BIT_NET_STATUS, "Network restarting");
            server_info.net_sta = NET_INIT;
        }
        break;
    default: break; // states that are never entered
    }
}

// Jumps straight to the working state from wherever the start has got to, dropping a look-up in
// progress and its failure count. con_tick is not written here, so the 10 s run from its last
// write.
void NetWork_Direct_Mode_Enter(void) {
    DNS_Lookup_End();
    DNS_num = 0;
    server_info.net_sta = NET_COMPLETE;
    server_info.con_flag = 1;
}

// ---------------------------------------------------------------- library hooks
extern "C" uint8_t CH57xNET_LibInit(const uint8_t ip[4], const uint8_t gateway[4], const uint8_t mask[4],
                                    const uint8_t mac[6]) {
    // Checked before anything is handed over, so that a library that does not match its header
    // never gets the pools.
    if (CH57xNET_GetVer() != CH57xNET_LIB_VER) return NET_LIB_VERSION_ERROR;
    static const NET_LIB_CONFIG cfg = {
        .rx_pool = net_rx_pool,
        .tx_pool = net_tx_pool,
        .heap_pool = net_heap_pool,
        .arp_pool = net_arp_pool,
        .socket_pool = net_socket_pool,
        .rx_buf_len = NET_RX_BUF_LEN,
        .tcp_mss = NET_TCP_MSS,
        .heap_len = NET_HEAP_LEN,
        .arp_entries = NET_ARP_ENTRIES,
        .socket_count = NET_SOCKET_COUNT,
        .misc = NET_LIB_MISC,
        .lib_word = NET_LIB_WORD,
    };
    CH57xNET_ConfigLIB(&cfg);
    const uint8_t r = CH57xNET_Init(ip, gateway, mask, mac);
    if (r != 0) return r;
    // A fresh library has no socket: the slots start empty.
    for (bool &o : socket_open) o = false;
    static const NET_KEEPALIVE_CONFIG keep = {.idle_ms = 20000, .interval_ms = 10000, .count = 5};
    CH57xNET_ConfigKeepLive(&keep);
    return 0;
}

// Called by the library with the result of the DHCP request. On success data holds address,
// gateway and mask, four bytes each, and the offered DNS server from byte 16.
extern "C" uint8_t CH57xNET_DHCPCallBack(uint8_t status, void *data) {
    if (status != 0) {
        Dbg_Println(DBG_BIT_NET_STATUS, "DHCP Fail %02x", status);
        return 1;
    }
    Dbg_Println(DBG_BIT_NET_STATUS, "DHCP Success");
    const uint8_t *d = static_cast<const uint8_t *>(data);
    std::memcpy(net_info.local_ip, d, 4);
    std::memcpy(net_info.gwip_addr, d + 4, 4);
    std::memcpy(net_info.mask, d + 8, 4);
    // The offered DNS server is only printed; look-ups go on using DNS_SERVER_IP from the
    // settings.
    Dbg_Println(DBG_BIT_NET_STATUS, "IP %d.%d.%d.%d gateway %d.%d.%d.%d mask %d.%d.%d.%d DNS %d.%d.%d.%d offered %d.%d.%d.%d",
                d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11], DNS_SERVER_IP[0],
                DNS_SERVER_IP[1], DNS_SERVER_IP[2], DNS_SERVER_IP[3], d[16], d[17], d[18], d[19]);
    CH57xNET_DHCPStop();
    server_info.net_retry_num = 0;
    // The main socket was opened before the lease, so it is closed here and NET_SOCKET_WAIT opens
    // it again after a pause, counted in 1-ms ticks from now.
    NET_Socket_Close(NET_SOCKET_MAIN);
    server_info.net_sta = NET_SOCKET_WAIT;
    server_info.wait_cot = SysTick_1ms;
    return 0;
}

extern "C" void CH57xNET_HandleSockInt(uint8_t sock, uint8_t status) {
    // Several status bits can be set in one call, so each is tested by itself.
    if (status & SINT_STAT_RECV) {
        const uint32_t len = CH57xNET_SocketRecvLen(sock);
        Dbg_Println(DBG_BIT_NET_STATUS, "Receive Len = %ld,sockeid : %d", long(len), sock);
        // Only the DNS socket's data is the DNS reply: the others have their callbacks.
        if (len != 0) DNS_Reply_Take(sock);
    }
    if (status & SINT_STAT_CONNECT) Dbg_Println(DBG_BIT_NET_STATUS, "TCP Connect Success");
    if (status & SINT_STAT_DISCONNECT) Dbg_Println(DBG_BIT_NET_STATUS, "TCP Disconnect");
    if (status & SINT_STAT_TIM_OUT) Dbg_Println(DBG_BIT_NET_STATUS, "sockeid %d TCP Timout", sock);
}

extern "C" void CH57xNET_HandleGlobalInt(void) {
    // The flags are fetched once and tested from the copy, since one call may report several
    // events.
    const uint8_t g = CH57xNET_GetGlobalInt();
    if (g & GINT_STAT_UNREACH) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Unreachable code %02X protocol %02X port %u", CH57xInf.UnreachCode,
                    CH57xInf.UnreachProto, unsigned(CH57xInf.UnreachPort));
    }
    if (g & GINT_STAT_IP_CONFLI) {
        // Only a request: the sockets are closed and the network restarted when state_complete
        // next sees the flag at 0. A cable pulled out is handled the same way below.
        server_info.init_flag = 0;
        Dbg_Println(DBG_BIT_NET_STATUS, "IP conflict");
    }
    if (g & GINT_STAT_PHY_CHANGE) {
        const uint8_t phy = CH57xNET_GetPHYStatus();
        if (phy == PHY_DISCONN) {
            Dbg_Println(DBG_BIT_NET_STATUS, "Cable out");
            server_info.init_flag = 0;
            LOG_SYS_PHY_Change_Record(0);
        }
        Dbg_Println(DBG_BIT_NET_STATUS, "GINT_STAT_PHY_CHANGE %02x", phy);
    }
    if (g & GINT_STAT_SOCKET) {
        // The global flag does not say which socket is meant, so all of them are asked and those
        // with a status are served.
        for (uint8_t s = 0; s < NET_SOCKET_COUNT; s++) {
            const uint8_t st = CH57xNET_GetSocketInt(s);
            if (st != 0) CH57xNET_HandleSockInt(s, st);
        }
    }
}

// ---------------------------------------------------------------- interrupts
extern "C" void ETH_IRQHandler(void) { CH57xNET_ETHIsr(); }

extern "C" void TMR0_IRQHandler(void) {
    // The argument is the time since the last call in milliseconds and must match the period set
    // by TMR0_10MS_CYCLES.
    CH57xNET_TimeIsr(10);
    TMR0_ClearITFlag(TMR0_3_IT_CYC_END);
    // The base of the link waits in 10-ms ticks; it stands still until state_init has started the
    // timer.
    SysTick_10ms = SysTick_10ms + 1;
}
