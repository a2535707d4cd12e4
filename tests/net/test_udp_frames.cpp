// The UDP frame layer in process: the frames the unit builds, the numbering, the checks a
// datagram passes where it enters, and the handlers of registration replies, searches and
// system-information requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/flash_map.h"
#include "board/heap.h"
#include "board/register_block.h"
#include "board/rtc.h"
#include "board/sram_map.h"
#include "build_config.h"
#include "net/iap.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net/udp_comm.h"
#include "net/udp_frame.h"
#include "net_peer.h"
#include "startup.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copied during static initialisation, before a test can change server_info. SetUp writes it back,
// so a state, flag or frame number left by one test does not reach the next.
const NET_SERVER_INFO kPowerUpServerInfo = server_info;
const uint8_t kServer[4] = {192, 168, 20, 9};
const uint8_t kPc[4] = {192, 168, 20, 77};   // on the unit's LAN
const uint8_t kFar[4] = {10, 200, 0, 1};     // elsewhere

Bytes bytes(const void *p, size_t n) { return Bytes(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n); }
// Zero-padded to n bytes and cut at n: "R101" in 16 bytes is four characters and twelve zeros. A
// text of n or more characters fills the field and leaves no terminating zero.
Bytes text_field(const char *t, size_t n) {
    Bytes b(n, 0);
    std::memcpy(b.data(), t, std::min(n, std::strlen(t)));
    return b;
}
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// A fresh board with the library started, the link up and the main socket open at 3342.
class Frames : public ::testing::Test {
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
        server_info = kPowerUpServerInfo;
        LOG_Pointers_Reset();
        // Registers that a test does not set with reg() read as zero, whatever an earlier test
        // stored there.
        std::memset(hb_sram() + SRAM_Register_Start_Addr, 0, Register_OFFSET_LEN);
        const uint8_t ip[4] = {192, 168, 20, 50}, gw[4] = {192, 168, 20, 1}, mask[4] = {255, 255, 255, 0};
        std::memcpy(net_info.local_ip, ip, 4);
        std::memcpy(net_info.gwip_addr, gw, 4);
        std::memcpy(net_info.mask, mask, 4);
        const uint8_t dns[4] = {192, 168, 20, 1};
        std::memcpy(DNS_SERVER_IP, dns, 4);
        std::memcpy(server_info.dis_ip, kServer, 4);
        server_info.dis_port = 3339;
        const uint8_t mac[6] = {0x84, 0xC2, 0xE4, 0x11, 0x22, 0x33};
        std::memcpy(MACAddr, mac, 6);
        ProjectCode = 0x00012345;
        Versions[0] = 1, Versions[1] = 2, Versions[2] = 3;
        ASSERT_EQ(CH57xNET_LibInit(net_info.local_ip, net_info.gwip_addr, net_info.mask, MACAddr), 0);
        CH57xNET_OpenMac();
        hb_spend(1100 * MS);
        ASSERT_EQ(UDPSocketParamInit2(NET_SOCKET_MAIN, 3342, UDPSocket1_AppCallBack), 0);
        // Drops whatever went out during the set-up, so that sent[0] in a test is the first frame
        // the test itself caused.
        hb_net_sent_clear();
        UART_Rings_Init();
        USART_INIT(USART_1, 512000);
        Dbg_Switch = 0xFF;
        pc_link_text();
    }
    // SetUp turns the debug output on through a global. Without this it would stay on for tests of
    // other suites in the same program.
    void TearDown() override { Dbg_Switch = 0; }

    // The fixed arguments repeat what SetUp stores: 0x2345 is the low half of ProjectCode
    // 0x00012345, and 0x22, 0x33 are the last two bytes of MACAddr. The registration test compares
    // whole frames, so a change to either value in SetUp has to be made here too.
    Bytes frame(uint8_t cmd, uint16_t no, const Bytes &payload = {}) {
        return udp_frame(cmd, no, payload, 0x2345, 0x22, 0x33);
    }
    // Hands the datagram straight to the analysis, past the socket, so its direct effects can be
    // checked as soon as this returns. The port is the sender's, and a search reply goes back to
    // it.
    void deliver(const Bytes &d, const uint8_t from[4], uint16_t port = 5000) {
        Udp_Internal_Analysis(d.data(), uint32_t(d.size()), from, port);
    }
    // Counts type 6 records whose first payload byte is 2, the mark of a received datagram; sent
    // ones carry 1 there. The test for an empty payload must come before payload[0] is read.
    size_t received_records() {
        size_t n = 0;
        for (const LogRecord &r : log_records()) n += r.type == 6 && !r.payload.empty() && r.payload[0] == 2;
        return n;
    }
    // Writes simulated SRAM directly at an offset from the register block's start. Numbers are
    // given low byte first, so {101, 0, 0, 0} is 101. Nothing checks the range: off plus the
    // length must stay inside the block.
    void reg(uint32_t off, const Bytes &b) { std::memcpy(hb_sram() + SRAM_Register_Start_Addr + off, b.data(), b.size()); }
};

// The expected frame is put together field by field, because the fields do not follow the register
// order: the text at 0x110 goes out before the one at 0x100, and the number at 0x48 before the one
// at 0x44. Different values in each register make a swap show.
TEST_F(Frames, RegistrationAndHeartbeatAreByteExact) {
    reg(0x100, text_field("R101", 16));
    reg(0x110, text_field("SUITE", 16));
    reg(0x44, {101, 0, 0, 0});
    reg(0x48, {7, 0, 0, 0});
    ASSERT_EQ(UDP_Search_Ack(), 0);
    ASSERT_EQ(UDP_Heart_Send(), 0);
    const auto sent = net_sent_frames();
    ASSERT_EQ(sent.size(), 2u);

    Bytes reg_payload(4, 0);                       // user code
    append(reg_payload, {255, 255, 255, 0});       // mask
    append(reg_payload, {192, 168, 20, 1});        // gateway
    append(reg_payload, {0x0D, 0x0D});
    append(reg_payload, bytes(MACAddr, 6));
    append(reg_payload, text_field(APP_Version_Text, 20));
    append(reg_payload, {1, 2, 3});
    append(reg_payload, {192, 168, 20, 1});        // DNS server
    append(reg_payload, text_field("SUITE", 16));
    append(reg_payload, text_field("R101", 16));
    append(reg_payload, {7, 0, 0, 0});
    append(reg_payload, {101, 0, 0, 0});
    const Bytes want_reg = frame(Search_Cmd, 0xFFFF, reg_payload);
    // Checks the hand-built expectation itself, so that a field missing above is reported as a
    // wrong length and not just as differing bytes.
    ASSERT_EQ(want_reg.size(), UDP_REGISTER_LEN);
    EXPECT_EQ(bytes(sent[0].data, sent[0].len), want_reg);
    EXPECT_EQ(0, std::memcmp(sent[0].dest_ip, kServer, 4));
    EXPECT_EQ(sent[0].dest_port, 3339);

    Bytes heart_payload = bytes(MACAddr, 6);
    append(heart_payload, Bytes(6, 0));
    // The registration carries the fixed number 0xFFFF, while the heartbeat carries a running one:
    // 0x8001, the successor of 0x8000.
    EXPECT_EQ(bytes(sent[1].data, sent[1].len), frame(Heart_Cmd, 0x8001, heart_payload));
    size_t sends_logged = 0;
    for (const LogRecord &r : log_records()) sends_logged += r.type == 6 && r.payload[0] == 1;
    EXPECT_EQ(sends_logged, 2u);
}

TEST_F(Frames, NumbersRunFrom8000To0xFFFEAndStartOver) {
    // Each pair is the stored number and the one that must follow. Adding one to 0xFFFE would give
    // 0xFFFF, the number of registration frames, so counting restarts at 0x8000. A stored value
    // outside the range restarts there too: 0x0005 gives 0x8000, not 0x0006.
    const std::pair<uint16_t, uint16_t> steps[] = {{0x8000, 0x8001}, {0xFFFD, 0xFFFE}, {0xFFFE, 0x8000},
                                                   {0xFFFF, 0x8000}, {0x0005, 0x8000}, {0x7FFF, 0x8000}};
    for (const auto &s : steps) {
        server_info.frame_no = s.first;
        EXPECT_EQ(UDP_Frame_No_Next(), s.second) << std::hex << s.first;
    }
}

TEST_F(Frames, DatagramsAreCheckedWhereTheyEnter) {
    const Bytes reply = frame(Search_Cmd, 0x0001);
    Bytes bad_start = reply, bad_tag = reply, field16 = reply, longer_field = reply;
    bad_start[1] = 0x56;
    bad_tag[7] = 'B';
    // Byte 2 is the low byte of the length field. A frame without payload is 17 bytes long, so 16
    // is one less than the smallest possible frame.
    field16[2] = 16;
    longer_field[2] = 20; // claims more bytes than came
    // 17 bytes of every frame are header and CRC, so a payload of 513 makes 530, the longest
    // length accepted, and 514 makes 531, the first one refused.
    Bytes big530 = frame(0x7E, 1, Bytes(530 - 17, 0x11));
    Bytes big531 = frame(0x7E, 1, Bytes(531 - 17, 0x11));
    // This command has a minimum length of its own: 40 bytes are dropped before the record is
    // made, 41 pass.
    Bytes iap40 = frame(IAP_Cmd, 1, Bytes(40 - 17, 0));
    Bytes iap41 = frame(IAP_Cmd, 1, Bytes(41 - 17, 0));
    Bytes b1_bad_crc = frame(In_Read_MCUSystem_Cmd, 3);
    // Inverting the last byte guarantees a mismatch, whatever the right CRC is.
    b1_bad_crc.back() ^= 0xFF;
    struct Case {
        const char *name;
        Bytes d;
        // Tells whether the datagram got past the entry checks, which is separate from whether a
        // handler acted on it: an unlisted command and a request with a bad CRC are both recorded,
        // yet change nothing here.
        bool recorded;
        bool registered; // the registration reply took effect
    } cases[] = {
        {"registration reply", reply, true, true},
        {"bad start", bad_start, false, false},
        {"bad tag", bad_tag, false, false},
        {"length field 16", field16, false, false},
        {"length field above the datagram", longer_field, false, false},
        {"16-byte datagram", Bytes(reply.begin(), reply.begin() + 16), false, false},
        {"length field 530", big530, true, false},
        {"length field 531", big531, false, false},
        {"unlisted command", frame(0x7E, 1), true, false},
        {"0x0A of 40 bytes", iap40, false, false},
        {"0x0A of 41 bytes", iap41, true, false},
        {"0xB1 with a bad CRC", b1_bad_crc, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Put back before each case, so a 2 afterwards can come only from the datagram just
        // delivered and not from the first case, which does register.
        server_info.udp_sta = 1;
        LOG_Pointers_Reset();
        pc_link_text();
        deliver(c.d, kServer);
        EXPECT_EQ(received_records(), c.recorded ? 1u : 0u);
        EXPECT_EQ(server_info.udp_sta, c.registered ? 2 : 1);
    }
    // These two checks concern the last case, so the request with the bad CRC has to stay at the
    // end of the table.
    EXPECT_NE(pc_link_text().find("Net UDP CRC ERROR!"), std::string::npos);
    EXPECT_EQ(server_info.search_ack_flag, 0) << "a request with a bad CRC is not answered";
}

TEST_F(Frames, DatagramLongerThanTheBufferNeverReachesTheDispatcher) {
    Bytes huge = frame(Search_Cmd, 1);
    // The first 17 bytes remain a valid registration reply with a fitting length field; the rest
    // is zeros. What rules it out is the datagram's size, one byte above the buffer.
    huge.resize(RECE_BUF_LEN + 1);
    deliver(huge, kServer);
    EXPECT_EQ(received_records(), 0u);
}

TEST_F(Frames, RegistrationReplyFromTheServerPutsTheUnitOnline) {
    // The number of the reply selects the online state: 0xFFFF, as in the unit's own registration,
    // gives 3, and another number such as 0x0001 gives 2. The other effects are the same for both.
    const std::pair<uint16_t, uint8_t> cases[] = {{0xFFFF, 3}, {0x0001, 2}};
    for (const auto &c : cases) {
        // Every field starts at a value other than the expected one, so each check below proves
        // that the reply changed it.
        server_info.udp_sta = 1;
        server_info.register_flag = 1;
        server_info.register_num = 4;
        server_info.active_cmd_flag = 0;
        server_info.online_state = 1;
        deliver(frame(Search_Cmd, c.first), kServer);
        EXPECT_EQ(server_info.online_state, c.second);
        EXPECT_EQ(server_info.udp_sta, 2);
        EXPECT_EQ(server_info.register_flag, 0);
        EXPECT_EQ(server_info.register_num, 0);
        EXPECT_EQ(server_info.active_cmd_flag, UDP_ActSend_RoomState_Flag | UDP_ActSend_TimeSync_Flag);
    }
    // From anyone else it is no reply of the server.
    server_info.udp_sta = 1;
    server_info.online_state = 1;
    // The same frame as in the first case above, so the sender's address alone makes the
    // difference.
    deliver(frame(Search_Cmd, 0xFFFF), kPc);
    EXPECT_EQ(server_info.udp_sta, 1);
    EXPECT_EQ(server_info.online_state, 1);
    // Nor does anyone else's heartbeat reply count as a sign of life.
    server_info.udp_online_tick = 7;
    deliver(frame(Heart_Cmd, 0x8001), kPc);
    EXPECT_EQ(server_info.udp_online_tick, 7u);
    hb_spend(5 * MS);
    // The tick must now be the current time. One millisecond of tolerance covers a tick that falls
    // between the handler and the comparison.
    deliver(frame(Heart_Cmd, 0x8001), kServer);
    EXPECT_NEAR(double(server_info.udp_online_tick), double(SysTick_1ms), 1.0);
}

// Eleven bytes: four zeros, the adopt flag, the server's address and its port, low byte first, so
// 4000 (0x0FA0) goes out as A0 0F. With adopt at 0 the address is carried but must not be taken
// over.
Bytes search_payload(uint8_t adopt, const uint8_t ip[4], uint16_t port) {
    Bytes p = {0, 0, 0, 0, adopt, ip[0], ip[1], ip[2], ip[3], uint8_t(port), uint8_t(port >> 8)};
    return p;
}

// The order of the steps matters: the three requests that must not move the server come first,
// while dis_ip still holds kServer. The one that moves it follows.
TEST_F(Frames, LanSearchIsAnsweredAndMayMoveTheServer) {
    const uint8_t new_server[4] = {192, 168, 20, 200};
    deliver(frame(Search_Cmd, 6, search_payload(0, new_server, 4000)), kPc, 6000);
    auto sent = net_sent_frames(Search_Cmd, kPc);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].len, UDP_SEARCH_REPLY_LEN);
    EXPECT_EQ(sent[0].dest_port, 6000);
    // The reply does not echo the request's number 6, unlike the system-information reply, which
    // does return the number it was asked with.
    EXPECT_EQ(frame_no_of(sent[0].data), 0xFFFF);
    EXPECT_EQ(0, std::memcmp(sent[0].data + 15, kServer, 4));
    EXPECT_EQ(0, std::memcmp(sent[0].data + 29, MACAddr, 6));
    // The CRC covers bytes 0 to 57 and follows them, low byte first.
    EXPECT_EQ(crc16_modbus(sent[0].data, 58), uint16_t(sent[0].data[58] | (sent[0].data[59] << 8)));

    hb_net_sent_clear();
    deliver(frame(Search_Cmd, 0x8000, search_payload(1, new_server, 4000)), kPc, 6000);
    EXPECT_TRUE(net_sent_frames().empty()) << "numbers from 0x8000 up are the unit's own";
    EXPECT_EQ(0, std::memcmp(server_info.dis_ip, kServer, 4));

    deliver(frame(Search_Cmd, 7, search_payload(1, new_server, 4000)), kFar, 6000);
    EXPECT_EQ(0, std::memcmp(server_info.dis_ip, kServer, 4)) << "only a PC on the LAN moves the server";
    EXPECT_EQ(net_sent_frames(Search_Cmd, kFar).size(), 1u);

    deliver(frame(Search_Cmd, 8, search_payload(1, new_server, 4000)), kPc, 6000);
    EXPECT_EQ(0, std::memcmp(server_info.dis_ip, new_server, 4));
    EXPECT_EQ(server_info.dis_port, 4000);
    // Nothing was cleared since the far PC's search, so its reply is still in the list. Filtering
    // by kPc leaves just the answer to the last request.
    sent = net_sent_frames(Search_Cmd, kPc);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(0, std::memcmp(sent[0].data + 15, new_server, 4)) << "the reply names the new server";

    hb_net_sent_clear();
    deliver(frame(Search_Cmd, 9, Bytes(12, 0)), kPc, 6000); // 29 bytes: neither reply nor search
    EXPECT_TRUE(net_sent_frames().empty());
}

// The system-information reply goes out MACAddr[5] x 2 ms after the request.
TEST_F(Frames, SystemInformationReplyIsDelayedByTheMacAndCarriesEveryField) {
    RTC_Raw_Data = S_RTC{0x56, 0x34, 0x12, 0x02, 0x28, 0x11, 0x26}; // 2026-11-28 12:34:56
    reg(0x30, {2, 1, 0, 0});
    reg(0x38, {0x45, 0x23, 1, 0});
    reg(0x100, text_field("Room 1201", 16));
    std::memcpy(hb_sram() + SRAM_Launcher_Version_Addr, "BootX", 5);
    server_info.init_flag = 1;
    server_info.udp_sta = 1;
    server_info.register_flag = 1;
    server_info.register_tick = SysTick_1s;
    for (uint8_t mac5 : {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF)}) {
        SCOPED_TRACE(int(mac5));
        MACAddr[5] = mac5;
        hb_net_sent_clear();
        deliver(frame(In_Read_MCUSystem_Cmd, 0x0042), kPc, 7000);
        const uint64_t t0 = hb_now_ns();
        // 8000 rounds of 100 us give at least 800 ms of simulated time, more than the longest
        // delay of 255 x 2 = 510 ms. The loop stops at the first frame to any address, so an
        // unrelated frame sent by the task would end it before the reply.
        for (int i = 0; i < 8000 && net_sent_frames().empty(); i++) {
            KZR_UDP_Comm_Task();
            hb_spend(100 * US);
        }
        const auto sent = net_sent_frames(In_Read_MCUSystem_Cmd, kPc);
        ASSERT_EQ(sent.size(), 1u);
        const double delay_ms = double(sent[0].t_ns - t0) / double(MS);
        // For 0x7F the nominal delay is 254 ms, and the accepted window runs from 253 to 260 ms.
        EXPECT_GE(delay_ms, mac5 * 2.0 - 1.0);
        // The build of the reply reads two fields of the logic file; without one stored,
        // each read prints its line on the debug link.
        EXPECT_LE(delay_ms, mac5 * 2.0 + 6.0);
        const uint8_t *f = sent[0].data;
        EXPECT_EQ(sent[0].len, UDP_SYSTEM_INFO_LEN);
        EXPECT_EQ(frame_no_of(f), 0x0042);
        EXPECT_EQ(f[15], 2);
        EXPECT_EQ(bytes(f + 16, 8), text_field("KZR-R9G", 8));
        EXPECT_EQ(bytes(f + 32, 4), bytes(net_info.local_ip, 4));
        EXPECT_EQ(bytes(f + 36, 4), bytes(kServer, 4));
        EXPECT_EQ(bytes(f + 40, 4), (Bytes{255, 255, 255, 0}));
        EXPECT_EQ(bytes(f + 44, 4), (Bytes{192, 168, 20, 1}));
        EXPECT_EQ(bytes(f + 48, 4), (Bytes{0x0D, 0x0D, 0, 0}));
        EXPECT_EQ(bytes(f + 52, 4), (Bytes{192, 168, 20, 1}));
        EXPECT_EQ(bytes(f + 56, 20), text_field(APP_Version_Text, 20));
        // The clock holds BCD with the seconds first; the reply carries plain binary with the year
        // first, so 0x28 becomes 28. The clock's fourth byte, 0x02, does not appear among these
        // six.
        EXPECT_EQ(bytes(f + 76, 6), (Bytes{26, 11, 28, 12, 34, 56}));
        // The expected text is this one and not the "BootX" put into SRAM above. Its trailing
        // space counts: 17 characters, then three zeros.
        EXPECT_EQ(bytes(f + 82, 20), text_field("Launcher_R9G_V02 ", 20));
        EXPECT_EQ(bytes(f + 102, 6), bytes(MACAddr, 6));
        EXPECT_EQ(bytes(f + 108, 4), (Bytes{0x45, 0x23, 1, 0}));
        EXPECT_EQ(bytes(f + 144, 16), text_field("Room 1201", 16));
        EXPECT_EQ(bytes(f + 272, 64), Bytes(64, 0xFF)) << "the erased revision text";
        EXPECT_EQ(bytes(f + 400, 64), Bytes(64, 0)) << "no logic file";
        EXPECT_EQ(crc16_modbus(f, 464), uint16_t(f[464] | (f[465] << 8)));
    }
}

TEST_F(Frames, DirectModeIsTakenOnlyFromTheLan) {
    // A waiting state to start from, so that the jump to NET_COMPLETE is visible. Both requests
    // carry the same payload; the far sender is refused the mode but still gets its answer
    // flagged.
    server_info.net_sta = NET_DHCP_WAIT;
    server_info.init_flag = 0;
    deliver(frame(In_Read_MCUSystem_Cmd, 1, {1}), kFar);
    EXPECT_EQ(server_info.net_sta, NET_DHCP_WAIT);
    EXPECT_EQ(server_info.con_flag, 0);
    EXPECT_EQ(server_info.search_ack_flag, 1) << "it is answered as a plain search";
    deliver(frame(In_Read_MCUSystem_Cmd, 2, {1}), kPc);
    EXPECT_EQ(server_info.net_sta, NET_COMPLETE);
    EXPECT_EQ(server_info.con_flag, 1);
}

// A download request must not wipe the job of a transfer that is running.
TEST_F(Frames, DownloadRequestsKeepARunningJobAndSurviveAFullHeap) {
    // With no job record present, the first request has to allocate one.
    IAPVarTypeStruct_Ptr = nullptr;
    deliver(frame(CLOUD_IAP_Cmd, 1, Bytes(20, 0)), kServer);
    ASSERT_NE(IAPVarTypeStruct_Ptr, nullptr);
    IAPVarTypeStruct *job = IAPVarTypeStruct_Ptr;
    // The 9 is a marker: 0 after a request means the record was wiped, 9 means it was left alone.
    // Both commands work on the same record, which is reused and not allocated again.
    job->FtpFileNameLen = 9;
    deliver(frame(Subgroup_Cmd, 2, Bytes(20, 0)), kServer);
    EXPECT_EQ(IAPVarTypeStruct_Ptr, job);
    EXPECT_EQ(job->FtpFileNameLen, 0) << "a job that is not running is cleared";
    job->FtpFileNameLen = 9;
    IAP_Set_IapState(job, IAPSTART);
    deliver(frame(CLOUD_IAP_Cmd, 3, Bytes(20, 0)), kServer);
    EXPECT_EQ(job->FtpFileNameLen, 9);
    EXPECT_EQ(IAP_Get_IapState(job), IAPSTART);
    // The test frees the record itself, so the pointer must be cleared as well; otherwise the next
    // request would work on a freed block.
    Heap_Free(job);
    IAPVarTypeStruct_Ptr = nullptr;

    std::vector<void *> held;
    while (void *p = Heap_Malloc(64)) held.push_back(p);
    pc_link_text();
    // The heap has just been filled with 64-byte blocks until an allocation failed. The request
    // must then leave the pointer null and print a line, not write through it.
    deliver(frame(Subgroup_Cmd, 4, Bytes(20, 0)), kServer);
    EXPECT_EQ(IAPVarTypeStruct_Ptr, nullptr);
    EXPECT_NE(pc_link_text().find("no memory for the job record"), std::string::npos);
    for (void *p : held) Heap_Free(p);
}

} // namespace
