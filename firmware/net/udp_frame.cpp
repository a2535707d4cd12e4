/*
 * Takes datagrams from the socket callback, checks their form, looks the command up in a table,
 * tests whether the sender may use it and runs the handler. It also builds and sends frames: a
 * builder writes the header and payload, and UDP_Frame_Send adds the CRC and hands the frame to
 * the network library. Small frames are built on the stack; larger ones share Global_Large_Buff,
 * which is taken, filled and given back within one exchange. server_info ties the two directions
 * together: replies from the server update its state and time stamps, and outgoing frames take
 * their destination and number from it.
 */
#include "net/udp_frame.h"

#include <cstring>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/flash_map.h"
#include "board/heap.h"
#include "board/packed.h"
#include "board/register_block.h"
#include "board/rtc.h"
#include "board/shared_buffers.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "build_config.h"
#include "chip.h"
#include "logic/logic_file.h"
#include "net/iap.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net/tftp.h"
#include "net/udp_comm.h"
#include "net/udp_command.h"
#include "net/udp_pc_test.h"
#include "net/udp_report.h"
#include "net/udp_seria_net.h"
#include "net_lib.h"
#include "startup.h"

uint8_t SocketRecvBuf[RECE_BUF_LEN];

namespace {

// Four characters without a terminator, so it is copied and compared by length, not as a string.
const uint8_t FRAME_TAG[4] = {'T', '3', 'S', 'A'};
const char MODEL_TEXT[] = "KZR-R9G";
const char LAUNCHER_PREFIX[] = "Launcher_";
const char LAUNCHER_FALLBACK[] = "Launcher_R9G_V02 ";
constexpr uint32_t VERSION_FIELD_LEN = 20;
// Two less than the field, so a version text cut to this length is still followed by zeros.
constexpr uint32_t VERSION_TEXT_MAX = 18;

// ---------------------------------------------------------------- small helpers
bool same_ip(const uint8_t a[4], const uint8_t b[4]) { return std::memcmp(a, b, 4) == 0; }

// A sender on the unit's own subnet (the LAN of the PC tool).
bool in_own_subnet(const uint8_t ip[4]) {
    for (int i = 0; i < 4; i++) {
        // Only the bits set in the mask count. With a mask byte of 0xF0, 0x25 and 0x21 both give
        // 0x20 and match, while 0x31 gives 0x30 and does not.
        if ((ip[i] & net_info.mask[i]) != (net_info.local_ip[i] & net_info.mask[i])) return false;
    }
    return true;
}

// Reads the block's working copy in the SPI SRAM and keeps the stored byte order, unlike values
// placed with put_u32.
void register_copy(uint8_t *dst, uint32_t off, uint32_t len) {
    CPU_CHARGE(CPU_COST_COPY_BYTE * len);
    SRAM_Read_Buff(dst, uint16_t(len), SRAM_Register_Start_Addr + off);
}

uint8_t *large_frame(uint16_t len) { return UDP_Large_Frame(len); }
uint8_t large_frame_send(uint16_t len, const uint8_t ip[4], uint16_t port, bool started_here) {
    return UDP_Large_Frame_Send(len, ip, port, started_here);
}

bool is_broadcast(const uint8_t ip[4]) {
    bool all = true, directed = true;
    for (int i = 0; i < 4; i++) {
        all = all && ip[i] == 0xFF;
        // The subnet's own broadcast has all host bits set: a local byte of 0x21 under a mask byte
        // of 0xF0 gives 0x2F. Both forms are tracked over the four bytes, and either one is
        // enough.
        directed = directed && ip[i] == uint8_t(net_info.local_ip[i] | uint8_t(~net_info.mask[i]));
    }
    return all || directed;
}

// ---------------------------------------------------------------- handlers kept here
uint8_t heart_reply(const uint8_t *, uint16_t, const uint8_t ip[4], uint16_t) {
    // Only the server's own reply is a sign of life.
    if (!same_ip(ip, server_info.dis_ip)) return 2;
    // The same stamp that a registration reply sets.
    server_info.udp_online_tick = SysTick_1ms;
    return UDP_RESULT_DONE;
}

// Acknowledgements take (data, length).
uint8_t ack_time(const uint8_t *d, uint16_t l, const uint8_t *, uint16_t) { return Udp_Internal_GetTime_Process(d, l); }
uint8_t ack_rent(const uint8_t *d, uint16_t l, const uint8_t *, uint16_t) { return Udp_Internal_GetRoomRent_Process(d, l); }
uint8_t ack_reboot(const uint8_t *d, uint16_t l, const uint8_t *, uint16_t) {
    return Udp_Internal_Reboot_Reason_Report_Process(d, l);
}
uint8_t ack_periodic(const uint8_t *d, uint16_t l, const uint8_t *, uint16_t) {
    return Udp_Internal_Periodic_Report_Process(d, l);
}
uint8_t ack_power(const uint8_t *d, uint16_t l, const uint8_t *, uint16_t) {
    return Udp_Internal_Power_Change_Report_Process(d, l);
}
uint8_t ack_state(const uint8_t *d, uint16_t l, const uint8_t *, uint16_t) { return Udp_Internal_RoomState_Process(d, l); }

const char CRC_TEXT[] = "Net UDP CRC ERROR!";
const char CRC_TEXT_KZRIAP[] = "Net Udp_Internal_KZRIAP CRC ERROR!";
const char CRC_TEXT_CHECK[] = "Net Udp_Internal_KZRIAPCheck_Process CRC ERROR!";
const char CRC_TEXT_JUMP[] = "Net Udp_Internal_KZRIAPJUMP_Process CRC ERROR!";

// The command table of the protocol. A command not listed has no handler: its frame is
// only recorded. log_name: the handler's name goes into the event log as a text record.
// from: who may send it. A reply to one of the unit's own reports comes from the server
// (any port: a server behind address translation may answer from another); a command comes
// from the server or from the unit's own subnet, where the PC tool works.
enum UDP_Cmd_From : uint8_t { FROM_ANY = 0, FROM_SERVER = 1, FROM_LAN = 2 };
// One row per command. The search stops at the first match, so a second row for the same command
// would not be reached. Both texts may be null, which means nothing is printed or logged.
struct UDP_Cmd_Entry {
    uint8_t cmd;
    UDP_Cmd_Handler handler;
    const char *crc_text; // printed when the handler reports a CRC error
    const char *log_name;
    uint8_t from;         // UDP_Cmd_From
};

// FROM_ANY only means that the table does not filter. The search, heartbeat and system-information
// handlers compare the address themselves where it matters, because one command there can serve
// several kinds of sender or request.
const UDP_Cmd_Entry CMD_TABLE[] = {
    {Search_Cmd, Udp_Internal_Search, nullptr, nullptr, FROM_ANY},
    {Heart_Cmd, heart_reply, nullptr, nullptr, FROM_ANY},
    {In_QueryTime_Cmd, ack_time, nullptr, nullptr, FROM_SERVER},
    {IAP_Cmd, Udp_Internal_IAP, nullptr, nullptr, FROM_ANY},
    {In_Set_RoomRent_Cmd, Udp_Internal_RoomRent_Process, nullptr, nullptr, FROM_LAN},
    {In_DevCtr_Cmd, Udp_Internal_Device_Control_Process, nullptr, nullptr, FROM_LAN},
    {In_SingleAirCtrl_Cmd, Udp_Internal_SingleTempCtrl_dis, nullptr, nullptr, FROM_LAN},
    {In_ReadRegister_Cmd, Udp_Internal_ReadRegister_Process, CRC_TEXT, nullptr, FROM_LAN},
    {In_WriteRegister_Cmd, Udp_Internal_WriteRegister_Process, CRC_TEXT, nullptr, FROM_LAN},
    {In_Get_RoomRent_Cmd, ack_rent, nullptr, nullptr, FROM_SERVER},
    {In_Reboot_Reason_Cmd, ack_reboot, nullptr, nullptr, FROM_SERVER},
    {In_PeriodicReport_Cmd, ack_periodic, nullptr, nullptr, FROM_SERVER},
    {In_Power_Change_Cmd, ack_power, nullptr, nullptr, FROM_SERVER},
    {In_DevState_Cmd, ack_state, nullptr, nullptr, FROM_SERVER},
    {CLOUD_IAP_Cmd, UDP_CLOUD_IAP_Cmd, nullptr, nullptr, FROM_ANY},
    {In_SeriaNet_Cmd, Udp_Internal_SeriaNet_Process, nullptr, nullptr, FROM_LAN},
    {Subgroup_Cmd, Udp_Internal_Subgroup, nullptr, nullptr, FROM_ANY},
    {In_Read_MCUSystem_Cmd, Udp_Internal_Read_MCU_System_Process, CRC_TEXT, nullptr, FROM_ANY},
    {In_KZRIAP_Cmd, Udp_Internal_KZRIAP, CRC_TEXT_KZRIAP, "Udp_Internal_KZRIAP", FROM_ANY},
    {In_KZRIAPCheck_Cmd, Udp_Internal_KZRIAPCheck_Process, CRC_TEXT_CHECK, "Udp_Internal_KZRIAPCheck_Process", FROM_ANY},
    {In_KZRIAPJump_Cmd, Udp_Internal_KZRIAPJUMP_Process, CRC_TEXT_JUMP, "Udp_Internal_KZRIAPJUMP_Process", FROM_ANY},
    {In_KZRIAPLogic_Cmd, Udp_Internal_KZRIAP_Logic, CRC_TEXT_KZRIAP, "Udp_Internal_KZRIAP_Logic", FROM_ANY},
    {In_KZRPCTest_Cmd, Udp_Internal_KZRPCTest_Process, CRC_TEXT, nullptr, FROM_ANY},
    {In_KZRPCTestDevice_Cmd, Udp_Internal_KZRPCTestDevice_Process, nullptr, nullptr, FROM_ANY},
    {In_KZRTFTPDomainName_Cmd, Udp_Internal_TFTPDNSet_Process, nullptr, nullptr, FROM_LAN},
    {In_KZRTFTPDataRead_Cmd, Udp_Internal_TFTPData_Read_Process, nullptr, nullptr, FROM_LAN},
    {In_KZRDayNightTimeSet_Cmd, Udp_Internal_DayTimeSet_Process, nullptr, nullptr, FROM_LAN},
};

bool sender_allowed(uint8_t from, const uint8_t ip[4]) {
    // The server may send any command in the table. Its port is not compared.
    if (from == FROM_ANY || same_ip(ip, server_info.dis_ip)) return true;
    if (from == FROM_LAN) return in_own_subnet(ip);
    // While the server address is still a broadcast, no real sender can equal it, so a reply from
    // the own subnet is accepted in its place. Once a single address is set, only that address
    // passes.
    return is_broadcast(server_info.dis_ip) && in_own_subnet(ip);
}

const UDP_Cmd_Entry *find_cmd(uint8_t cmd) {
    for (const UDP_Cmd_Entry &e : CMD_TABLE) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        if (e.cmd == cmd) return &e;
    }
    return nullptr;
}

// A download request needs its job record: one is allocated when none exists, and an
// existing one is cleared only when no transfer is running on it. false: no record.
bool download_job_ready(void) {
    IAPVarTypeStruct *job = IAPVarTypeStruct_Ptr;
    if (job == nullptr) {
        job = static_cast<IAPVarTypeStruct *>(Heap_Malloc(IAP_JOB_SIZE));
        if (job == nullptr) {
            Dbg_Println(DBG_BIT_NET_STATUS, "Download request: no memory for the job record");
            return false;
        }
        // Zeroed before the global pointer is set, so a record reached through that pointer starts
        // with a defined state. It stays allocated after the request; this path does not free it.
        std::memset(job, 0, IAP_JOB_SIZE);
        IAPVarTypeStruct_Ptr = job;
        return true;
    }
    // Clearing removes what an earlier job left behind. In state IAPSTART the record belongs to a
    // running transfer and must survive a second request.
    if (IAP_Get_IapState(job) != IAPSTART) std::memset(job, 0, IAP_JOB_SIZE);
    return true;
}

// Fields follow each other without gaps from byte 15 to byte 57. Bytes 19 to 57 have the same
// layout as in UDP_Search_Ack, so a change to one builder usually concerns the other.
void search_reply(const uint8_t ip[4], uint16_t port) {
    uint8_t *f = large_frame(UDP_SEARCH_REPLY_LEN);
    UDP_Add_Header(f, Search_Cmd, UDP_SEARCH_REPLY_LEN, UDP_FRAME_NO_UNNUMBERED);
    std::memcpy(f + 15, server_info.dis_ip, 4);
    std::memcpy(f + 19, net_info.mask, 4);
    std::memcpy(f + 23, net_info.gwip_addr, 4);
    UDP_Add_Port(f + 27);
    UDP_Add_Mac(f + 29);
    UDP_ADD_SoftwareVer(f + 35);
    std::memcpy(f + 55, Versions, 3);
    large_frame_send(UDP_SEARCH_REPLY_LEN, ip, port, false);
}

uint8_t bcd_plain(uint8_t v) { return HEX_Conversion_To_DEC(v); }

} // namespace

// ---------------------------------------------------------------- builders
uint8_t *UDP_Large_Frame(uint16_t len) {
    // Every call must be followed by one UDP_Large_Frame_Send or UDP_Large_Frame_Drop, which gives
    // the buffer back. The clearing matters: builders leave gaps and failed reads unwritten and
    // rely on them going out as zero. The length is not checked against the buffer here.
    BUFF_TAKE(Global_Large_Buff);
    CPU_CHARGE(CPU_COST_FILL_BYTE * len);
    std::memset(Global_Large_Buff, 0, len);
    return Global_Large_Buff;
}

uint8_t UDP_Large_Frame_Send(uint16_t len, const uint8_t ip[4], uint16_t port, bool started_here) {
    const uint8_t r = UDP_Frame_Send(Global_Large_Buff, len, ip, port, started_here);
    // Given back even when the library refused the frame, so a caller that wants to retry has to
    // build it again.
    BUFF_GIVE(Global_Large_Buff);
    return r;
}

// For a caller that took the buffer and then has nothing to send.
void UDP_Large_Frame_Drop(void) { BUFF_GIVE(Global_Large_Buff); }

// Fills the 15 bytes before the payload; len is the whole frame including the two CRC bytes. A
// reply passes the request's number so that its sender can match the two.
void UDP_Add_Header(uint8_t *buf, uint8_t cmd, uint16_t len, uint16_t frame_no) {
    buf[0] = 0xAA;
    buf[1] = 0x55;
    put_u16(buf, 2, len);
    std::memcpy(buf + 4, FRAME_TAG, 4);
    buf[8] = cmd;
    put_u16(buf, 9, frame_no);
    // Keeps only the low 16 bits of the project code.
    put_u16(buf, 11, uint16_t(ProjectCode));
    buf[13] = MACAddr[4];
    buf[14] = MACAddr[5];
}

void UDP_Add_Mac(uint8_t *dst) { std::memcpy(dst, MACAddr, 6); }

void UDP_Add_Port(uint8_t *dst) {
    // High byte first: port 0x1234 becomes 0x12, 0x34.
    dst[0] = uint8_t(LOCAL_COMM_Port >> 8);
    dst[1] = uint8_t(LOCAL_COMM_Port);
}

void UDP_ADD_SoftwareVer(uint8_t *dst) {
    // Clearing the whole field first pads a short text with zeros and leaves at least the last two
    // bytes zero for a long one.
    std::memset(dst, 0, VERSION_FIELD_LEN);
    std::memcpy(dst, APP_Version_Text, std::strlen(APP_Version_Text) < VERSION_TEXT_MAX ? std::strlen(APP_Version_Text) : VERSION_TEXT_MAX);
}

uint16_t UDP_Frame_No_Next(void) {
    const uint16_t f = server_info.frame_no;
    // The unit's own numbers run from 0x8000 to 0xFFFE: 0xFFFD is followed by 0xFFFE, and that by
    // 0x8000. A start value of 0 also leads to 0x8000. The set top bit tells them from a search
    // tool's numbers, which Udp_Internal_Search accepts only below 0x8000.
    server_info.frame_no = (f >= 0x8000u && f <= 0xFFFDu) ? uint16_t(f + 1) : uint16_t(0x8000u);
    return server_info.frame_no;
}

uint8_t UDP_Frame_CRC_OK(const uint8_t *data, uint16_t len) {
    // Without this, len - 2 would wrap for an empty or one-byte input.
    if (len < 2) return 0;
    return NetCRC16_2(data, uint16_t(len - 2)) == get_u16(data, len - 2u) ? 1 : 0;
}

uint8_t UDP_Frame_Send(uint8_t *buf, uint16_t len, const uint8_t ip[4], uint16_t port, bool started_here) {
    // Changes the caller's buffer: the CRC goes into its last two bytes, so len must already
    // include them and the payload must be complete.
    NetCRC16(buf, len);
    // The library takes the length by pointer, so it gets a copy and len stays as it was for the
    // record below.
    uint32_t n = len;
    const uint8_t r = CH57xNET_SocketUdpSendTo(net_info.SocketId[NET_SOCKET_MAIN], buf, &n, ip, port);
    if (r != 0) Dbg_Println(DBG_BIT_NET_STATUS, "UDP send %02X to %d.%d.%d.%d:%u refused: %02X", buf[8], ip[0], ip[1],
                            ip[2], ip[3], unsigned(port), r);
    // Only exchanges begun by the unit are recorded here, and also when the send was refused;
    // replies pass false.
    if (started_here) LOG_NET_COMM_Send_Record(1, ip, port, buf, len);
    return r;
}

// ---------------------------------------------------------------- receive path
void UDPSocket1_AppCallBack(uint8_t sock, uint32_t ip, uint16_t port, uint8_t *buf, uint32_t len) {
    (void)sock;
    // The library's address word holds the first octet in its lowest byte.
    uint8_t src[4] = {uint8_t(ip), uint8_t(ip >> 8), uint8_t(ip >> 16), uint8_t(ip >> 24)};
    Dbg_Println(DBG_BIT_NET_STATUS, "UDP from %d.%d.%d.%d:%u, %u bytes", src[0], src[1], src[2], src[3], unsigned(port),
                unsigned(len));
    // Foreign traffic ends here. Udp_Internal_Analysis repeats the test, so it does not depend on
    // being called from this callback.
    if (buf == nullptr || len < 2 || buf[0] != 0xAA || buf[1] != 0x55) return;
    Udp_Internal_Analysis(buf, len, src, port);
}

void Udp_Internal_Analysis(const uint8_t *data, uint32_t len, const uint8_t ip[4], uint16_t port) {
    CPU_CHARGE(CPU_COST_TASK);
    // Lengths first: a datagram shorter than its header and CRC, or than its own length
    // field, would leave handlers reading bytes of an earlier datagram.
    if (data == nullptr || len < UDP_FRAME_MIN_LEN || len > RECE_BUF_LEN) return;
    const uint16_t field = get_u16(data, 2);
    // The length field may be smaller than the datagram but not larger. Handlers are given the
    // received length, so they look for the CRC at the end of the datagram, not where the field
    // would put it.
    if (data[0] != 0xAA || data[1] != 0x55 || field < UDP_FRAME_MIN_LEN || field > NET_REV_LEN || field > len) return;
    if (std::memcmp(data + 4, FRAME_TAG, 4) != 0) return;
    const uint16_t n = uint16_t(len);
    const uint8_t cmd = data[8];

    const UDP_Cmd_Entry *e = find_cmd(cmd);
    // The length is fixed for this command. The return also skips the receive record below, unlike
    // a frame dropped for its sender.
    if (cmd == IAP_Cmd && n != UDP_IAP_REQUEST_LEN) {
        Dbg_Println(DBG_BIT_NET_STATUS, "IAP request of %u bytes ignored", unsigned(n));
        return;
    }
    // Tested ahead of the table result, so this command is only printed and recorded.
    if (cmd == In_SeriaNetReported_Cmd) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Serial-net report received");
    } else if (e != nullptr && !sender_allowed(e->from, ip)) {
        Dbg_Println(DBG_BIT_NET_STATUS, "UDP %02X from %d.%d.%d.%d:%u dropped: not %s", cmd, ip[0], ip[1], ip[2], ip[3],
                    unsigned(port), e->from == FROM_SERVER ? "the server" : "the server or the LAN");
    } else if (e != nullptr) {
        bool run = true;
        // The job record must exist before these two handlers run. When memory is short the
        // handler is skipped, but the frame is still recorded.
        if (cmd == CLOUD_IAP_Cmd || cmd == Subgroup_Cmd) run = download_job_ready();
        // Logged before the call, so the entry exists even if the handler does not return.
        if (e->log_name) LOG_LogicInfo_DebugRecord("%s", e->log_name);
        if (run) {
            const uint8_t r = e->handler(data, n, ip, port);
            // The CRC result is the only one looked at here; the other codes end with the handler.
            if (r == UDP_RESULT_CRC_ERROR && e->crc_text) Dbg_Println(DBG_BIT_NET_STATUS, "%s", e->crc_text);
        }
    }
    // Reached by handled, unknown and refused commands alike, after the handler has sent its
    // reply.
    LOG_NET_COMM_Recv_Record(1, ip, port, data, n);
}

// ---------------------------------------------------------------- frames
uint8_t Udp_Internal_Process_Ack(uint8_t cmd, uint16_t frame_no, const uint8_t ip[4], uint16_t port) {
    // A frame without payload: the header and the CRC cover all of it, so the array needs no
    // clearing.
    uint8_t f[UDP_FRAME_MIN_LEN];
    UDP_Add_Header(f, cmd, UDP_FRAME_MIN_LEN, frame_no);
    return UDP_Frame_Send(f, UDP_FRAME_MIN_LEN, ip, port, false);
}

// Registers the unit with the server. Bytes 15 to 18, where a search reply carries the server's
// address, stay zero. The answer comes back under the same command as a frame of minimum length
// and is handled in Udp_Internal_Search.
uint8_t UDP_Search_Ack(void) {
    uint8_t *f = large_frame(UDP_REGISTER_LEN);
    UDP_Add_Header(f, Search_Cmd, UDP_REGISTER_LEN, UDP_FRAME_NO_UNNUMBERED);
    std::memcpy(f + 19, net_info.mask, 4);
    std::memcpy(f + 23, net_info.gwip_addr, 4);
    UDP_Add_Port(f + 27);
    UDP_Add_Mac(f + 29);
    UDP_ADD_SoftwareVer(f + 35);
    std::memcpy(f + 55, Versions, 3);
    std::memcpy(f + 58, DNS_SERVER_IP, 4);
    // The four copies are adjacent: 62 + 16 = 78, 78 + 16 = 94, then two words at 94 and 98.
    register_copy(f + 62, Register_RoomTypeNote_OFFSET, 16);
    register_copy(f + 78, Register_RoomNumNote_OFFSET, 16);
    register_copy(f + 94, Register_HouseType_OFFSET, 4);
    register_copy(f + 98, Register_RoomNumber_OFFSET, 4);
    return large_frame_send(UDP_REGISTER_LEN, server_info.dis_ip, server_info.dis_port, true);
}

uint8_t UDP_Heart_Send(void) {
    uint8_t f[UDP_HEART_LEN];
    // Cleared because the header and the MAC set only bytes 0 to 20; whatever follows up to the
    // CRC goes out as zero.
    std::memset(f, 0, sizeof f);
    UDP_Add_Header(f, Heart_Cmd, UDP_HEART_LEN, UDP_Frame_No_Next());
    UDP_Add_Mac(f + 15);
    return UDP_Frame_Send(f, UDP_HEART_LEN, server_info.dis_ip, server_info.dis_port, true);
}

// The address, port and number are parameters because the reply is sent later than its request,
// from values kept in server_info.
uint8_t Udp_Internal_Read_MCU_System_SendAck(const uint8_t ip[4], uint16_t port, uint16_t frame_no) {
    uint8_t *f = large_frame(UDP_SYSTEM_INFO_LEN);
    UDP_Add_Header(f, In_Read_MCUSystem_Cmd, UDP_SYSTEM_INFO_LEN, frame_no);
    f[15] = Register_Read_Byte(Register_NetInfo_EN_OFFSET);
    // sizeof includes the terminator, so 8 bytes are copied; the rest of the field up to byte 31
    // stays zero.
    std::memcpy(f + 16, MODEL_TEXT, sizeof MODEL_TEXT);
    std::memcpy(f + 32, net_info.local_ip, 4);
    std::memcpy(f + 36, server_info.dis_ip, 4);
    std::memcpy(f + 40, net_info.mask, 4);
    std::memcpy(f + 44, net_info.gwip_addr, 4);
    f[48] = 0x0D;
    f[49] = 0x0D;
    std::memcpy(f + 52, DNS_SERVER_IP, 4);
    UDP_ADD_SoftwareVer(f + 56);
    f[76] = bcd_plain(RTC_Raw_Data.year);
    f[77] = bcd_plain(RTC_Raw_Data.month);
    f[78] = bcd_plain(RTC_Raw_Data.day);
    f[79] = bcd_plain(RTC_Raw_Data.hour);
    f[80] = bcd_plain(RTC_Raw_Data.minute);
    f[81] = bcd_plain(RTC_Raw_Data.second);
    SRAM_Read_Buff(f + 82, 20, SRAM_Launcher_Version_Addr);
    // The SRAM text is used only when it starts with the expected prefix, compared without its
    // terminator. Otherwise the field is cleared first, so no remains follow the 17-character
    // fallback in its 20 bytes.
    if (std::memcmp(f + 82, LAUNCHER_PREFIX, sizeof LAUNCHER_PREFIX - 1) != 0) {
        std::memset(f + 82, 0, 20);
        std::memcpy(f + 82, LAUNCHER_FALLBACK, sizeof LAUNCHER_FALLBACK - 1);
    }
    UDP_Add_Mac(f + 102);
    register_copy(f + 108, Register_ProjectCode_OFFSET, 4);
    register_copy(f + 112, Register_RoomNumber_OFFSET, 4);
    register_copy(f + 116, Register_HouseType_OFFSET, 4);
    register_copy(f + 120, Register_ConfigVersion_OFFSET, 4);
    register_copy(f + 124, Register_RoomRent_OFFSET, 4);
    register_copy(f + 128, Register_SeasonStatus_OFFSET, 4);
    // The full 128 bytes from this offset, where the registration frame sends 16. They end at byte
    // 271, just before the first flash text; bytes 132 to 143 stay zero.
    register_copy(f + 144, Register_RoomNumNote_OFFSET, 128);
    Flash_Read(f + 272, 64, FLASH_Model_Revision_Addr);
    Flash_Read(f + 336, 64, FLASH_Control_Revision_Addr);
    uint8_t item[40];
    // A result other than 0 leaves the 32 bytes zero. Both items pass through the same buffer, so
    // each is copied before the next read.
    if (Read_LogicFile_Information(4, item) == 0) std::memcpy(f + 400, item, 32);
    if (Read_LogicFile_Information(7, item) == 0) std::memcpy(f + 432, item, 32);
    return large_frame_send(UDP_SYSTEM_INFO_LEN, ip, port, false);
}

// ---------------------------------------------------------------- 0x01 and 0xB1
uint8_t Udp_Internal_Search(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    // The length tells the two uses of this command apart: a frame without payload is the server's
    // answer to UDP_Search_Ack, and one of UDP_SEARCH_LEN is a search to be answered. Other
    // lengths are ignored with result 3.
    if (len == UDP_FRAME_MIN_LEN) {
        // The registration reply: from the server only.
        if (!same_ip(ip, server_info.dis_ip)) {
            Dbg_Println(DBG_BIT_NET_STATUS, "Registration reply from %d.%d.%d.%d ignored: not the server", ip[0], ip[1],
                        ip[2], ip[3]);
            return 4;
        }
        server_info.udp_sta = 2;
        // Or-ed in, so reports already due stay due. Bits are served lowest first, so the
        // room-rent query (0x10) goes out before the time query (0x20).
        server_info.active_cmd_flag |= UDP_ActSend_RoomState_Flag | UDP_ActSend_TimeSync_Flag;
        server_info.register_flag = 0;
        server_info.register_num = 0;
        server_info.register_tick = SysTick_1s;
        server_info.udp_timesync_cnt = 0;
        server_info.udp_periodic_cnt = 0;
        server_info.udp_online_tick = SysTick_1ms;
        // UDP_Search_Ack sends its request unnumbered, so a reply with that number gets online
        // state 3. A reply with any other number gets state 2, with its own event record.
        if (get_u16(data, 9) == UDP_FRAME_NO_UNNUMBERED) {
            LOG_SYS_Server_Comm_State_Record(2);
            server_info.online_state = 3;
        } else {
            LOG_SYS_Server_Comm_State_Record(1);
            server_info.online_state = 2;
        }
        return 1;
    }
    if (len != UDP_SEARCH_LEN) return 3;
    // Numbers from 0x8000 up are those that UDP_Frame_No_Next gives out, so such a frame is not
    // taken for a tool's search.
    if (get_u16(data, 9) >= 0x8000u) return 2;
    // Byte 19 set to 1 means that the search also names a server: address in bytes 20 to 23, port
    // in 24 and 25. Nothing is written when both already match.
    if (data[19] == 1) {
        const uint16_t sport = get_u16(data, 24);
        if (!same_ip(data + 20, server_info.dis_ip) || sport != server_info.dis_port) {
            if (in_own_subnet(ip)) {
                std::memcpy(server_info.dis_ip, data + 20, 4);
                server_info.dis_port = sport;
                Dbg_Println(DBG_BIT_NET_STATUS, "Server now %d.%d.%d.%d:%u", data[20], data[21], data[22], data[23],
                            unsigned(sport));
            } else {
                Dbg_Println(DBG_BIT_NET_STATUS, "Server change from %d.%d.%d.%d refused: not on the LAN", ip[0], ip[1],
                            ip[2], ip[3]);
            }
        }
    }
    // Sent after a possible change, so the reply shows the server address now in force. A refused
    // change still gets this reply, with the old address.
    search_reply(ip, port);
    return UDP_RESULT_DONE;
}

// Does not build the answer itself. It notes who asked and raises search_ack_flag, and the
// communication task sends the reply after a delay.
uint8_t Udp_Internal_Read_MCU_System_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (!UDP_Frame_CRC_OK(data, len)) return UDP_RESULT_CRC_ERROR;
    // Byte 15 is payload only when the frame has one.
    if (len > UDP_FRAME_MIN_LEN && data[15] == 1) {
        if (in_own_subnet(ip)) {
            CH57xNET_DHCPStop();
            server_info.register_tick = SysTick_1s;
            server_info.register_num = 0;
            // Direct mode is entered only while init_flag is 0; otherwise the request just stops
            // DHCP and restarts the registration and connection timing.
            if (server_info.init_flag == 0) {
                Dbg_Println(DBG_BIT_NET_STATUS, "Direct mode");
                NetWork_Direct_Mode_Enter();
            }
            server_info.con_tick = SysTick_1s;
        } else {
            Dbg_Println(DBG_BIT_NET_STATUS, "Direct mode from %d.%d.%d.%d refused: not on the LAN", ip[0], ip[1], ip[2],
                        ip[3]);
        }
    }
    // There is one slot for the pending reply: a second request before it is sent replaces the
    // address, port and number and restarts the delay, so the last sender gets the answer. A
    // refused direct-mode request is also answered.
    server_info.ack_frame = get_u16(data, 9);
    std::memcpy(server_info.udp_ip, ip, 4);
    server_info.udp_port = port;
    server_info.search_ack_flag = 1;
    server_info.search_ack_tick = SysTick_1ms;
    return UDP_RESULT_DONE;
}
