// The unit's reports to the server in process: every report frame byte by byte, the two
// rings the device-state report carries (batches, wrap, retransmission, abandonment, a full
// ring), the relay-image and power-change scans, the common acknowledgement rule, and the
// rent and time replies with the server's rent command.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "board/board_time.h"
#include "board/packed.h"
#include "board/rtc.h"
#include "board/spi_sram.h"
#include "devices/energy_monitor.h"
#include "devices/thermostat.h"
#include "io_fixture.h"
#include "local/service.h"
#include "logic/dev_action.h"
#include "net/room_state.h"
#include "net/udp_report.h"
#include "net/udp_seria_net.h"
#include "net_inproc.h"

namespace {

using namespace net_inproc;

// Bounds of the room-state ring as absolute SRAM addresses. Records take six bytes, and a pointer
// that reaches RE continues at RS.
constexpr uint32_t RS = SRAM_RoomState_Start_Addr, RE = SRAM_RoomState_End_Addr;
// FE plays the same part for the fault ring: the record after the one at FE - 6 is stored at FS.
constexpr uint32_t FS = SRAM_DevFault_Start_Addr, FE = SRAM_DevFault_Wrap_Addr;

class Reports : public NetInProc {
protected:
    // Empties both rings, the power-change block and the action state on top of the base fixture.
    // The frame test calls it again before each of its cases, so it must work repeatedly within
    // one test.
    void SetUp() override {
        NetInProc::SetUp();
        Udp_RoomState_Ring_Reset();
        DevFault_Ring_Reset();
        Udp_PowerChange_Block_Clear();
        DevActionGlobal = KZR_DevAction_Manage_G{};
    }
    // The communication task as it sends the report of bit: a first transmission, or the
    // retry-th retransmission.
    static void exchange(uint8_t bit, uint8_t retry = 0) {
        // Only the exchange state is set here; the caller must call the send function next. The
        // due bit is ORed in, so other reports already due stay due. The retry count matters to
        // the device-state report: 0 takes a new batch and number, a higher value repeats the last
        // one.
        server_info.udp_sta = 3;
        server_info.udp_send_flag = bit;
        server_info.active_cmd_flag |= bit;
        server_info.udp_retry_cnt = retry;
    }
    // The server's acknowledgement of a report: its command and number, the payload given.
    static Bytes ack_of(const hb_net_sent &s, const Bytes &payload = {}) {
        // Byte 8 of a frame is its command. Reusing it and the number gives a reply that matches
        // the report, with a good CRC.
        return frame(s.data[8], frame_no_of(s.data), payload);
    }
    // Sets the write, read and in-flight pointers as absolute addresses. The batch being sent lies
    // between the read and the in-flight pointer, and its acknowledgement moves the read pointer
    // up to the latter.
    static void room_ptrs(uint32_t w, uint32_t r, uint32_t f) {
        put_sram_dw(SRAM_RoomState_WritePtr_Addr, w);
        put_sram_dw(SRAM_RoomState_ReadPtr_Addr, r);
        put_sram_dw(SRAM_RoomState_InFlight_Addr, f);
    }
    static void fault_ptrs(uint32_t w, uint32_t r, uint32_t f) {
        put_sram_dw(SRAM_DevFault_WritePtr_Addr, w);
        put_sram_dw(SRAM_DevFault_ReadPtr_Addr, r);
        put_sram_dw(SRAM_DevFault_InFlight_Addr, f);
    }
    static uint32_t room_r() { return sram_dw(SRAM_RoomState_ReadPtr_Addr); }
    static uint32_t room_w() { return sram_dw(SRAM_RoomState_WritePtr_Addr); }
    static uint32_t room_f() { return sram_dw(SRAM_RoomState_InFlight_Addr); }
    // The loop fields of the room-state records of a device-state report, in order.
    static std::vector<uint16_t> loops_of(const hb_net_sent &s) {
        std::vector<uint16_t> out;
        // The payload starts at byte 15 and opens with seven zero bytes, so the record count is at
        // 22 and record i starts at 23 + 6 * i. Its loop number is the little-endian pair two
        // bytes further on.
        const uint8_t n = s.data[22];
        for (uint8_t i = 0; i < n; i++) out.push_back(uint16_t(s.data[25 + 6 * i] | s.data[26 + 6 * i] << 8));
        return out;
    }
    // The fault count follows the last room-state record: with 4 records it is at 23 + 24 = 47,
    // and the fault records start at 48.
    static uint8_t faults_of(const hb_net_sent &s) { return s.data[23 + 6 * s.data[22]]; }
    // Power-change channel ch: a writer's new current value, stamped now.
    static void pc_write(uint32_t ch, uint8_t v) {
        // A scan needs both parts: the value to compare with the reported one, and the millisecond
        // stamp that tells when it was written.
        SRAM_Write_Byte(v, SRAM_PowerChange_Current_Addr(ch));
        SRAM_Write_DW(SysTick_1ms, SRAM_PowerChange_Stamp_Addr(ch));
    }
};

// Builds the six-byte form shared by the ring and the report, with loop and state low byte first:
// record(6, 0x12, 3, 1) gives 06 12 03 00 01 00.
Bytes record(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
    Bytes b = {type, addr};
    put16(b, loop);
    put16(b, state);
    return b;
}
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// Fills just the last state and the tenths of the indoor temperature; the other fields are zero.
RS485_TEMP_INFO thermostat(TemState_Struct last, uint8_t tenths) {
    RS485_TEMP_INFO t{};
    t.TemStateLast = last;
    t.indoor_dec_temp = tenths;
    return t;
}

// ---------------------------------------------------------------- report frames
TEST_F(Reports, EveryReportFrameIsByteExact) {
    // The setup runs after the fixture reset and before the send. The expected payload leaves out
    // header and CRC, which frame() adds at the comparison.
    struct Case {
        const char *name;
        std::function<void()> setup;
        uint8_t (*send)(void);
        uint8_t cmd;
        std::function<Bytes()> payload;
    };
    const char launcher[] = "Launcher_R9G_V04.8_2025";
    const Case cases[] = {
        {"room-rent query", [] {}, Udp_Internal_GetRoomRent_CMD, 0x32, [] { return Bytes{}; }},
        {"time query", [] {}, Udp_Internal_GetTime_CMD, 0x08, [] { return Bytes{}; }},
        {"reboot reason with the launcher's text",
         [&] {
             // Twenty bytes are stored but the report carries 19, so the expected text ends at
             // "V04.8_" and the reset reason follows directly.
             std::memcpy(hb_sram() + SRAM_Launcher_Version_Addr, launcher, 20);
             put_sram_dw(SRAM_Reset_Reason_Addr, 5);
         },
         Udp_Internal_Reboot_Reason_Report_CMD, 0x33,
         [&] {
             Bytes p = {0};
             append(p, bytes(launcher, 19));
             p.push_back(5);
             return p;
         }},
        {"reboot reason with another launcher",
         [] {
             std::memcpy(hb_sram() + SRAM_Launcher_Version_Addr, "BootX V1\0\0\0\0\0\0\0\0\0\0\0", 20);
             put_sram_dw(SRAM_Reset_Reason_Addr, 2);
         },
         Udp_Internal_Reboot_Reason_Report_CMD, 0x33,
         [] {
             Bytes p = {0};
             Bytes text(19, 0);
             // The stored text is not sent in this case. The report carries a fixed text of 17
             // characters instead, padded with two zeros to the same 19 bytes, so the reason keeps
             // its place.
             std::memcpy(text.data(), "Launcher_R9G_V02 ", 17);
             append(p, text);
             p.push_back(2);
             return p;
         }},
        {"power change: the pending channels' reported values",
         [] {
             // The mask 0x09 has bits 0 and 3 set, so channels 0 and 3 are sent. Channel 1 holds 9
             // but goes out as 0, which gives {1, 0, 0, 7}.
             SRAM_Write_Byte(0x09, SRAM_PowerChange_Pending_Addr);
             SRAM_Write_Byte(1, SRAM_PowerChange_Reported_Addr(0));
             SRAM_Write_Byte(9, SRAM_PowerChange_Reported_Addr(1)); // not pending
             SRAM_Write_Byte(7, SRAM_PowerChange_Reported_Addr(3));
             SRAM_Write_Byte(4, SRAM_PowerChange_Current_Addr(3)); // the current value is not sent
         },
         Udp_Internal_Power_Change_Report_CMD, 0x35, [] { return Bytes{1, 0, 0, 7}; }},
        {"device state: room-state and fault records",
         [] {
             Udp_Addtion_Roomstate(6, 0x12, 3, 1);
             Udp_Addtion_Roomstate(1, 0, 24, 2);
             Write_Device_Fault_State(7, 3, 1, 1);
         },
         Udp_Internal_RoomState, 0x36,
         [] {
             // Seven zero bytes come before the room-state count. The fault count is always
             // present after the records, even if it is 0.
             Bytes p(7, 0);
             p.push_back(2);
             append(p, record(6, 0x12, 3, 1));
             append(p, record(1, 0, 24, 2));
             p.push_back(1);
             append(p, {7, 3, 0, 0, 1, 1});
             return p;
         }},
        {"periodic with a card reader, an energy monitor and a thermostat",
         [] {
             DevAction_EleState_Set(1);
             // The report has one byte for this value: 0x0150 appears as its low byte, 0x50.
             DevActionGlobal.DimGlobalValue = 0x0150;
             SRAM_Write_Byte(2, SRAM_PowerChange_Current_Addr(1));
             SRAM_Write_Byte(5, SRAM_PowerChange_Current_Addr(2));
             SRAM_Write_Byte(3, SRAM_PowerChange_Current_Addr(3));
             SRAM_Write_Byte(0x44, SRAM_PowerChange_Periodic_Addr);
             reg_dw(Register_RoomRent_OFFSET, 8);
             const uint8_t card[4] = {};
             add_poll_device(DEV_RS485_CARD, 1, card, sizeof card);
             const RS485_ENERGYMONITOR_INFO meter = {230, 5, 1150, 77, 9000, 231, 6, 1386, 88, 9100};
             add_poll_device(Dev_Energy_Monitor, 1, &meter, sizeof meter);
             const RS485_TEMP_INFO t = thermostat({24, 26, 1, 2, 1, 1}, 7);
             add_poll_device(DEV_RS485_TEMP, 3, &t, sizeof t);
         },
         Udp_Internal_Periodic_Report_PackSend, 0x34,
         [] {
             // The second byte packs the electricity state into its low bits and channel 1 above
             // them: 1 | 2 << 2 = 9. Channels 2 and 3 follow as 5 and 3.
             Bytes p = {4, 1 | 2 << 2, 5, 3};
             append(p, Bytes(8, 0)); // services: no service device
             // The last byte of this group counts the device records that follow. It is 3 for two
             // devices, because the energy monitor gives one record for each of its two circuits.
             append(p, {8, 0x44, 0x50, 0, 0, 0, 3});
             // The fifth byte is the length of the data: two 16-bit and three 32-bit values make
             // 16. The third byte is the circuit number.
             append(p, {57, 1, 1, 0, 16});
             put16(p, 230), put16(p, 5), put32(p, 1150), put32(p, 77), put32(p, 9000);
             append(p, {57, 1, 2, 0, 16});
             put16(p, 231), put16(p, 6), put32(p, 1386), put32(p, 88), put32(p, 9100);
             // Three data bytes follow the length: two with the packed thermostat state and one
             // with the tenths of a degree.
             append(p, {7, 3, 0, 0, 3, 0x58, 0xB7, 7});
             return p;
         }},
        {"periodic without a card reader, rent code unknown",
         [] {
             DevAction_EleState_Set(2);
             SRAM_Write_Byte(3, SRAM_PowerChange_Current_Addr(1));
             // The value 5 is not a rent code the report passes on, so its byte is expected as 0;
             // the 8 in the case above goes out unchanged.
             reg_dw(Register_RoomRent_OFFSET, 5);
         },
         Udp_Internal_Periodic_Report_PackSend, 0x34,
         [] {
             // Without a card reader the second byte is the electricity state alone. Had channel 1
             // been packed in, it would read 2 | 3 << 2 = 14.
             Bytes p = {4, 2, 0, 0};
             append(p, Bytes(8, 0));
             append(p, {0, 0, 0, 0, 0, 0, 0});
             return p;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so rings, registers and devices left by the previous case
        // have to be cleared by hand.
        SetUp();
        c.setup();
        exchange(1);
        // The number is stepped before it is used, so the frame must carry 0x8124. A value with
        // different high and low bytes also shows their order.
        server_info.frame_no = 0x8123;
        ASSERT_EQ(c.send(), 0);
        const auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(sent_bytes(s[0]), frame(c.cmd, 0x8124, c.payload()));
        EXPECT_EQ(0, std::memcmp(s[0].dest_ip, kServer, 4));
        EXPECT_EQ(s[0].dest_port, 3339);
    }
}

// Five thermostats at most go into the periodic report, in device-list order.
TEST_F(Reports, PeriodicReportCarriesAtMostFiveThermostatsInListOrder) {
    // Seven thermostats are added from address 10 down to 4. With this order a report sorted by
    // address would start with 4, while list order gives 10, 9, 8, 7, 6 and leaves out the last
    // two.
    for (uint8_t a = 10; a > 3; a--) {
        const RS485_TEMP_INFO t = thermostat({a, 20, 0, 0, 0, 0}, 0);
        add_poll_device(DEV_RS485_TEMP, a, &t, sizeof t);
    }
    exchange(UDP_ActSend_Periodic_Flag);
    Udp_Internal_Periodic_Report_PackSend();
    const auto s = sent(0x34);
    ASSERT_EQ(s.size(), 1u);
    // Byte 33 is the count of device records, the last byte before the records themselves.
    EXPECT_EQ(s[0].data[33], 5);
    // There are 34 bytes up to the first record, 8 for each thermostat (five of heading, three of
    // data) and 2 of CRC: 76 in total.
    EXPECT_EQ(s[0].len, 34 + 5 * 8 + 2);
    // The address is the second byte of a record, hence 35 and not 34.
    for (int i = 0; i < 5; i++) EXPECT_EQ(s[0].data[35 + 8 * i], 10 - i);
}

// ---------------------------------------------------------------- the rings
TEST_F(Reports, TwentySevenRecordsGoInTwoReportsAndEachAcknowledgementRetiresItsBatch) {
    // One record more than a report can carry, so that a second report is needed for the rest.
    for (uint16_t i = 1; i <= 27; i++) Udp_Addtion_Roomstate(6, 1, i, 1);
    Udp_Scan_Roomstate();
    EXPECT_TRUE(server_info.active_cmd_flag & UDP_ActSend_DevState_Flag);
    exchange(UDP_ActSend_DevState_Flag);
    Udp_Internal_RoomState();
    auto s = sent(0x36);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].data[22], 26);
    // The 26 bytes besides the records are 23 up to and including the room-state count, 1 for the
    // empty fault count and 2 of CRC. With 26 records of 6 bytes the frame is 182 bytes long.
    EXPECT_EQ(s[0].len, 26 + 26 * 6);
    deliver(ack_of(s[0]));
    EXPECT_EQ(server_info.active_cmd_flag & UDP_ActSend_DevState_Flag, 0);
    // The acknowledgement moves the read pointer by the batch that was sent, 156 bytes, and not to
    // the write pointer, so record 27 stays queued.
    EXPECT_EQ(room_r(), RS + 26 * 6);

    // The acknowledgement cleared the due bit although a record is left; the next scan finds the
    // ring not empty and sets the bit again.
    Udp_Scan_Roomstate();
    EXPECT_TRUE(server_info.active_cmd_flag & UDP_ActSend_DevState_Flag) << "the 27th is still queued";
    hb_net_sent_clear();
    exchange(UDP_ActSend_DevState_Flag);
    Udp_Internal_RoomState();
    s = sent(0x36);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(loops_of(s[0]), (std::vector<uint16_t>{27}));
    deliver(ack_of(s[0]));
    EXPECT_EQ(room_r(), room_w());
    // Cleared by hand, so that a bit seen after the scan could only come from the scan.
    server_info.active_cmd_flag = 0;
    Udp_Scan_Roomstate();
    EXPECT_EQ(server_info.active_cmd_flag, 0);
}

// A batch across the end of each ring is sent in ring order; 26 records of each ring at most.
TEST_F(Reports, BatchAcrossTheWrapIsSentInRingOrder) {
    // Twelve bytes before the end leave room for two records. Records 3 and 4 go to the start of
    // the ring, so the batch ends at RS + 12.
    room_ptrs(RE - 12, RE - 12, RE - 12);
    for (uint16_t i = 1; i <= 4; i++) Udp_Addtion_Roomstate(6, 1, i, 1);
    // One fault record fits before the wrap. Of the 30 written, 26 are sent: one from the end and
    // 25 from the start, which puts the in-flight pointer at FS + 150. Four stay queued.
    fault_ptrs(FE - 6, FE - 6, FE - 6);
    for (uint8_t i = 1; i <= 30; i++) Write_Device_Fault_State(7, i, 1, 1);
    exchange(UDP_ActSend_DevState_Flag);
    Udp_Internal_RoomState();
    const auto s = sent(0x36);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(loops_of(s[0]), (std::vector<uint16_t>{1, 2, 3, 4}));
    ASSERT_EQ(faults_of(s[0]), 26);
    const uint8_t *faults = s[0].data + 24 + 6 * 4;
    for (int i = 0; i < 26; i++) EXPECT_EQ(faults[6 * i + 1], i + 1) << i;
    EXPECT_EQ(room_f(), RS + 12);
    EXPECT_EQ(sram_dw(SRAM_DevFault_InFlight_Addr), FS + 25 * 6);
    // Both rings travel in one report, so this single acknowledgement must move both read pointers
    // to their in-flight pointers.
    deliver(ack_of(s[0]));
    EXPECT_EQ(sram_dw(SRAM_DevFault_ReadPtr_Addr), FS + 25 * 6);
    EXPECT_EQ(room_r(), RS + 12);
}

// A retransmission carries exactly the first transmission's records and number, whatever
// was queued and numbered meanwhile; after the third transmission the batch is dropped and
// the next report starts with what was queued after it.
TEST_F(Reports, RetransmissionRepeatsTheBatchAndAnAbandonedBatchIsDropped) {
    for (uint16_t i = 1; i <= 3; i++) Udp_Addtion_Roomstate(6, 1, i, 1);
    exchange(UDP_ActSend_DevState_Flag, 0);
    Udp_Internal_RoomState();
    // Queued behind the batch in flight. It must not slip into the retransmissions, because the
    // server would then see one number with two contents.
    Udp_Addtion_Roomstate(6, 1, 4, 1);
    UDP_Frame_No_Next(); // a serial-net frame between the transmissions
    // A retry count above 0 makes the builder repeat the batch up to the in-flight pointer, under
    // the number of the first transmission.
    exchange(UDP_ActSend_DevState_Flag, 1);
    Udp_Internal_RoomState();
    exchange(UDP_ActSend_DevState_Flag, 2);
    Udp_Internal_RoomState();
    const auto s = sent(0x36);
    ASSERT_EQ(s.size(), 3u);
    for (const auto &t : s) {
        // Whole frames are compared, so number, records and CRC must be identical in each of the
        // three transmissions.
        EXPECT_EQ(sent_bytes(t), sent_bytes(s[0]));
        EXPECT_EQ(loops_of(t), (std::vector<uint16_t>{1, 2, 3}));
    }
    // Called directly here in place of the task that gives up. It retires the batch as an
    // acknowledgement would: three records, 18 bytes.
    Udp_Internal_RoomState_Drop_Batch();
    EXPECT_EQ(room_r(), RS + 18);
    hb_net_sent_clear();
    exchange(UDP_ActSend_DevState_Flag, 0);
    Udp_Internal_RoomState();
    ASSERT_EQ(sent(0x36).size(), 1u);
    EXPECT_EQ(loops_of(sent(0x36)[0]), (std::vector<uint16_t>{4}));
    // The new batch has different contents and so needs a number of its own, or a late
    // acknowledgement of the dropped one would match it.
    EXPECT_NE(frame_no_of(sent(0x36)[0].data), frame_no_of(s[0].data));
}

// Two empty batches send nothing; a ring with a pointer out of range is emptied, all three
// pointers to its start, and the other ring's batch still goes.
TEST_F(Reports, EmptyBatchesSendNothingAndADamagedRingIsEmptied) {
    exchange(UDP_ActSend_DevState_Flag);
    // The return value 1 says that nothing was sent; a report that goes out returns 0.
    EXPECT_EQ(Udp_Internal_RoomState(), 1);
    EXPECT_TRUE(sent().empty());

    struct Case {
        uint32_t w, r, f;
    };
    // Each case damages a different pointer: the write pointer is 0, the read pointer is one past
    // the end, the in-flight pointer is all ones. One bad pointer is enough to reset the whole
    // ring.
    for (Case c : {Case{0, RS, RS}, Case{RS + 12, RE + 1, RS}, Case{RS + 12, RS, 0xFFFFFFFF}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.w << " " << c.r << " " << c.f);
        hb_net_sent_clear();
        room_ptrs(c.w, c.r, c.f);
        // Gives the other ring something to send, so a report still goes out and shows a
        // room-state count of 0 beside one fault.
        Write_Device_Fault_State(7, 1, 1, 1);
        exchange(UDP_ActSend_DevState_Flag);
        Udp_Internal_RoomState();
        EXPECT_EQ(room_w(), RS);
        EXPECT_EQ(room_r(), RS);
        EXPECT_EQ(room_f(), RS);
        const auto s = sent(0x36);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].data[22], 0);
        EXPECT_EQ(faults_of(s[0]), 1);
        // Retires the fault record, so that the next case again finds exactly one.
        deliver(ack_of(s[0]));
    }
    // The relay scan's check of the fault ring: damaged pointers empty it, nothing is due.
    fault_ptrs(0x31400, FS + 6, FS);
    // The exchanges above set the due bit, so it is cleared before checking that the scan leaves
    // it alone.
    server_info.active_cmd_flag = 0;
    Udp_Scan_Roomstate();
    EXPECT_EQ(server_info.active_cmd_flag, 0);
    EXPECT_EQ(sram_dw(SRAM_DevFault_WritePtr_Addr), FS);
    EXPECT_EQ(sram_dw(SRAM_DevFault_ReadPtr_Addr), FS);
}

// Records keep coming while a batch is in flight until the ring is full and the oldest give
// way; the late acknowledgement never moves the read pointer back over the queue.
TEST_F(Reports, FullRingDuringAFlightNeverMovesAReadPointerBack) {
    // The ten records of the batch carry loops 0 to 9. The 390 added later overrun the ring, so by
    // the time of the acknowledgement these ten have been overwritten.
    for (uint16_t i = 0; i < 10; i++) Udp_Addtion_Roomstate(6, 1, i, 1);
    exchange(UDP_ActSend_DevState_Flag);
    Udp_Internal_RoomState();
    const auto s = sent(0x36);
    ASSERT_EQ(s.size(), 1u);
    for (uint16_t i = 10; i < 400; i++) Udp_Addtion_Roomstate(6, 1, i, 1);
    const uint32_t r_before = room_r(), w = room_w();
    // Number of queued bytes, counted around the ring. Adding the ring size before the remainder
    // keeps the unsigned result right when the write pointer has wrapped below the read pointer.
    const uint32_t queued_before = (w - r_before + (RE - RS)) % (RE - RS);
    deliver(ack_of(s[0]));
    const uint32_t queued_after = (w - room_r() + (RE - RS)) % (RE - RS);
    // Moving the read pointer to the old end of the batch could put it behind its present place
    // and bring overwritten slots back into the queue. The count would then grow.
    EXPECT_LE(queued_after, queued_before) << "the acknowledgement only retires records";
    EXPECT_EQ(queued_after, 334u * 6u) << "the ring holds the newest records";
    // Of the loops 0 to 399 the newest 334 remain, so the oldest still queued is 66. The loop
    // number is at offset 2 of the record.
    EXPECT_EQ(get_u16(hb_sram() + room_r(), 2), 400 - 334);
}

// ---------------------------------------------------------------- relay image
TEST_F(Reports, RelayImageChangesAreQueuedOneRecordABitNumbered1To24) {
    // The images differ by 0x0B in the first byte and 0x80 in the third. A relay's number is byte
    // * 8 + bit + 1, so bits 0, 1 and 3 give relays 1, 2 and 4, and bit 7 of byte 2 gives 24.
    const uint8_t before[3] = {0x01, 0x00, 0xFF};
    const uint8_t now[3] = {0x0A, 0x00, 0x7F}; // relays 1 off, 2 and 4 on, 24 off
    SRAM_Write_Buff(before, 3, SRAM_Relay_Reported_Addr);
    SRAM_Write_Buff(now, 3, SRAM_BUS_N7IO_State_Addr);
    Udp_Scan_Roomstate();
    EXPECT_TRUE(server_info.active_cmd_flag & UDP_ActSend_DevState_Flag);
    const uint8_t *ring = hb_sram() + RS;
    // In a relay record state 1 means on and 2 means off. The records are in rising relay order,
    // and the unchanged relays have none.
    EXPECT_EQ(bytes(ring, 24), [] {
        Bytes b = record(1, 0, 1, 2);
        append(b, record(1, 0, 2, 1));
        append(b, record(1, 0, 4, 1));
        append(b, record(1, 0, 24, 2));
        return b;
    }());
    EXPECT_EQ(room_w(), RS + 24);
    // The scan stores the new image as the reported one; without that the second scan would queue
    // the same four records again.
    EXPECT_EQ(bytes(hb_sram() + SRAM_Relay_Reported_Addr, 3), bytes(now, 3));
    Udp_Scan_Roomstate();
    EXPECT_EQ(room_w(), RS + 24) << "reported once";
}

// ---------------------------------------------------------------- power change
TEST_F(Reports, PowerChangeIsReportedAcknowledgedAndRebuiltWhenItChangesInFlight) {
    pc_write(0, 1);
    // The return value is the mask of pending channels, one bit for each: channel 0 is 0x01,
    // channel 3 is 0x08.
    EXPECT_EQ(UDP_ActSend_PowerChange_Scan_State(), 0x01);
    EXPECT_TRUE(server_info.active_cmd_flag & UDP_ActSend_PowerChange_Flag);
    EXPECT_EQ(hb_sram()[SRAM_PowerChange_Reported_Addr(0)], 1);
    exchange(UDP_ActSend_PowerChange_Flag);
    Udp_Internal_Power_Change_Report_CMD();
    // Sets the exchange to waiting for its acknowledgement, the state from which a change has to
    // pull it back.
    server_info.udp_sta = 4;
    const auto first = sent(0x35);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].data[15], 1);

    // Room power and presence change while the report is in flight: it is built again.
    hb_spend(900 * MS);
    pc_write(0, 2);
    pc_write(3, 6);
    // Channel 0 was never acknowledged and has changed again, and channel 3 is new, so the pending
    // mask is 0x01 | 0x08 = 0x09.
    EXPECT_EQ(UDP_ActSend_PowerChange_Scan_State(), 0x09);
    // The scan moved the exchange from 4 back to 2, so the report is built afresh with the new
    // values and is not just repeated.
    EXPECT_EQ(server_info.udp_sta, 2);
    exchange(UDP_ActSend_PowerChange_Flag);
    Udp_Internal_Power_Change_Report_CMD();
    const auto second = sent(0x35);
    ASSERT_EQ(second.size(), 2u);
    // The rebuilt report needs a new number, so that the acknowledgement of the first one cannot
    // confirm values the server has not seen.
    EXPECT_NE(frame_no_of(second[1].data), frame_no_of(first[0].data));
    EXPECT_EQ(bytes(second[1].data + 15, 4), (Bytes{2, 0, 0, 6}));

    // This reply has a good CRC and the right command but the number of the first report, so both
    // channels must stay pending.
    deliver(ack_of(first[0]));
    EXPECT_EQ(hb_sram()[SRAM_PowerChange_Pending_Addr], 0x09) << "the old number is no acknowledgement";
    pc_write(3, 7); // changed in flight, after the last report was built
    UDP_ActSend_PowerChange_Scan_State();
    deliver(ack_of(second[1]));
    EXPECT_EQ(hb_sram()[SRAM_PowerChange_Pending_Addr], 0) << "all four channels at once";
    EXPECT_EQ(server_info.active_cmd_flag & UDP_ActSend_PowerChange_Flag, 0);
}

// A channel stays open while scans follow each other within 4 s; when they stop for longer
// it closes and a change not yet acknowledged is forgotten. Two values between two scans:
// only the one the scan sees is reported.
TEST_F(Reports, PowerChangeChannelClosesFourSecondsAfterTheLastScan) {
    pc_write(3, 4);
    pc_write(3, 5);
    EXPECT_EQ(UDP_ActSend_PowerChange_Scan_State(), 0x08);
    EXPECT_EQ(hb_sram()[SRAM_PowerChange_Reported_Addr(3)], 5);
    // Six steps of 900 ms add up to 5.4 s, more than the 4 s limit counted from the write. The
    // channel can stay open only because each scan renews the time.
    for (int i = 0; i < 6; i++) {
        hb_spend(900 * MS);
        EXPECT_EQ(UDP_ActSend_PowerChange_Scan_State(), 0x08) << "kept open by the scans";
    }
    // With no scan for 4.1 s, the limit has passed before the next one runs, which must close the
    // channel and drop its pending bit.
    hb_spend(4100 * MS);
    server_info.active_cmd_flag = 0;
    EXPECT_EQ(UDP_ActSend_PowerChange_Scan_State(), 0);
    EXPECT_EQ(hb_sram()[SRAM_PowerChange_Pending_Addr], 0);
    EXPECT_EQ(server_info.active_cmd_flag, 0);
    // A scan with nothing new makes nothing due.
    pc_write(0, 0);
    EXPECT_EQ(UDP_ActSend_PowerChange_Scan_State(), 0);
    EXPECT_EQ(server_info.active_cmd_flag, 0);
}

// ---------------------------------------------------------------- acknowledgement rule
TEST_F(Reports, AcknowledgementRuleForEveryAcknowledgedReport) {
    // A report with its due bit, its send function and the payload a valid reply needs. Rent and
    // time replies carry data; the other three are acknowledged by an empty frame.
    struct Kind {
        uint8_t bit;
        uint8_t (*send)(void);
        Bytes payload; // what a reply of this kind carries
    };
    // The device-state report sends nothing when its rings are empty. This one record serves all
    // four replies, because the three refused ones leave it queued.
    Udp_Addtion_Roomstate(6, 1, 1, 1);
    const Kind kinds[] = {
        {UDP_ActSend_PowerChange_Flag, Udp_Internal_Power_Change_Report_CMD, {}},
        {UDP_ActSend_DevState_Flag, Udp_Internal_RoomState, {}},
        {UDP_ActSend_Reboot_Flag, Udp_Internal_Reboot_Reason_Report_CMD, {}},
        {UDP_ActSend_RoomState_Flag, Udp_Internal_GetRoomRent_CMD, {4}},
        {UDP_ActSend_TimeSync_Flag, Udp_Internal_GetTime_CMD, {0xEA, 0x07, 6, 1, 1, 12, 0, 0}},
    };
    // The accepted reply has to come last: it retires the queued record that the earlier rounds
    // need for their reports.
    enum Reply { CRC_ERROR, STALE, OTHER_KIND, CURRENT };
    for (const Kind &k : kinds) {
        for (Reply rep : {CRC_ERROR, STALE, OTHER_KIND, CURRENT}) {
            SCOPED_TRACE(testing::Message() << "bit " << int(k.bit) << " reply " << int(rep));
            hb_net_sent_clear();
            exchange(k.bit);
            k.send();
            server_info.udp_sta = 4;
            const auto s = sent();
            ASSERT_EQ(s.size(), 1u);
            // 0x71 uploads take numbers between the report and its acknowledgement.
            const uint8_t bus_frame[5] = {1, 2, 3, 4, 5};
            // The unit's number has moved on by three when the reply arrives, so the reply must be
            // compared with the number kept for the report, not with the latest one.
            for (int i = 0; i < 3; i++) Udp_Internal_SeriaNet_Uploading2(2, 9600, bus_frame, sizeof bus_frame);
            Bytes a = ack_of(s[0], k.payload);
            if (rep == CRC_ERROR) a = with_bad_crc(a);
            // The frame is built anew with the number before the right one, so its CRC is good and
            // only the number can be the reason to refuse it.
            if (rep == STALE) a = frame(a[8], uint16_t(frame_no_of(s[0].data) - 1), k.payload);
            if (rep == OTHER_KIND) {
                // The command must differ from that of the report under test. The reboot report is
                // itself 0x33, so it gets 0x35 here.
                const uint8_t other = k.bit == UDP_ActSend_Reboot_Flag ? 0x35 : 0x33; // the number is right
                a = frame(other, frame_no_of(s[0].data), k.payload);
            }
            // The online tick is zeroed and time then moves on, so an accepted reply stores a
            // value that can be told from 0.
            server_info.udp_online_tick = 0;
            hb_spend(3 * MS);
            deliver(a);
            const bool accepted = rep == CURRENT;
            EXPECT_EQ(server_info.udp_send_flag, accepted ? 0 : k.bit);
            EXPECT_EQ((server_info.active_cmd_flag & k.bit) != 0, !accepted);
            EXPECT_EQ(server_info.udp_online_tick != 0, accepted);
            // A refused reply leaves the due bit set; it is cleared so that the next round starts
            // with only its own.
            server_info.active_cmd_flag = 0;
        }
    }
    // A periodic report keeps its number: a later acknowledgement is a sign of life.
    exchange(UDP_ActSend_Periodic_Flag);
    // No exchange is open for the periodic report, so its acknowledgement can only be matched by
    // the number kept for it, even after the heartbeat sent in between.
    server_info.udp_send_flag = 0;
    hb_net_sent_clear();
    Udp_Internal_Periodic_Report_PackSend();
    UDP_Heart_Send();
    server_info.udp_online_tick = 0;
    deliver(ack_of(sent(0x34)[0]));
    EXPECT_NE(server_info.udp_online_tick, 0u);
}

// Replies to the unit's reports count only from the server (any port); from the LAN too
// when the server is a broadcast address.
TEST_F(Reports, RepliesAreTakenOnlyFromTheServer) {
    // The address the unit holds as its server, the address a reply comes from, and whether that
    // reply is taken.
    struct Case {
        const char *name;
        std::array<uint8_t, 4> server, from;
        bool taken;
    };
    const Case cases[] = {
        {"the server, another port", {10, 1, 2, 9}, {10, 1, 2, 9}, true},
        {"a PC on the LAN", {10, 1, 2, 9}, {192, 168, 20, 77}, false},
        {"a stranger", {10, 1, 2, 9}, {10, 200, 0, 1}, false},
        {"the LAN with a broadcast server", {255, 255, 255, 255}, {192, 168, 20, 77}, true},
        {"the LAN with the subnet's broadcast", {192, 168, 20, 255}, {192, 168, 20, 77}, true},
        {"a stranger with a broadcast server", {255, 255, 255, 255}, {10, 200, 0, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(server_info.dis_ip, c.server.data(), 4);
        hb_net_sent_clear();
        exchange(UDP_ActSend_RoomState_Flag);
        Udp_Internal_GetRoomRent_CMD();
        // The register starts at 16 and the reply carries 4, so the value read afterwards shows
        // whether the payload was used, apart from the state of the exchange.
        reg_dw(Register_RoomRent_OFFSET, 16);
        // Port 40000 is used in each case and is not the server's port 3339, so only the address
        // can decide.
        deliver(ack_of(sent(0x32)[0], {4}), c.from.data(), 40000);
        EXPECT_EQ(server_info.udp_send_flag == 0, c.taken);
        EXPECT_EQ(Register_Read_DW(Register_RoomRent_OFFSET), c.taken ? 4u : 16u);
        // After a refused reply the rent query is still due; clearing it keeps the cases apart.
        server_info.active_cmd_flag = 0;
    }
}

// ---------------------------------------------------------------- rent
TEST_F(Reports, RentReplyAndRentCommandSetRegisterAndRoomStateAndOnlyTheReplyGivesTheFirstPowerOn) {
    // The rent code received, the register before and after, the room state that must follow, and
    // whether a reply with this code announces a first power-on.
    struct Case {
        uint8_t code;
        uint32_t reg;
        uint32_t reg_after;
        uint8_t room_state;
        bool first_power_on;
    };
    // Codes 2, 8, 4 and 16 give room states 1, 2, 3 and 4. Codes 5 and 0 change neither register
    // nor room state. A first power-on needs code 2 or 8 and a register that held something else:
    // 16 to 2 counts, 2 to 2 does not.
    const Case cases[] = {
        {2, 16, 2, 1, true}, {2, 2, 2, 1, false}, {8, 8, 8, 2, false}, {8, 2, 8, 2, true},
        {4, 2, 4, 3, false}, {16, 4, 16, 4, false}, {5, 4, 4, 0, false}, {0, 8, 8, 0, false},
    };
    for (const Case &c : cases) {
        for (bool command : {false, true}) {
            SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " register " << c.reg
                                            << (command ? " 0x0C" : " reply"));
            hb_net_sent_clear();
            reg_dw(Register_RoomRent_OFFSET, c.reg);
            // None of the four codes gives 0, so a 0 read afterwards means that the room state was
            // not touched.
            DevAction_RoomState_Set(0);
            // Reads off text left from earlier rounds, so that the search below sees only what
            // this round prints.
            pc_link_text();
            if (command) {
                deliver(frame(0x0C, 0x0101, {c.code, 0}), kPc, 6100);
                const auto ack = sent(0x0C);
                ASSERT_EQ(ack.size(), 1u);
                // The command is answered by an empty frame with the same command and number, sent
                // to the address and port it came from, even for a code that is not applied.
                EXPECT_EQ(sent_bytes(ack[0]), frame(0x0C, 0x0101));
                EXPECT_EQ(0, std::memcmp(ack[0].dest_ip, kPc, 4));
                EXPECT_EQ(ack[0].dest_port, 6100);
            } else {
                exchange(UDP_ActSend_RoomState_Flag);
                Udp_Internal_GetRoomRent_CMD();
                deliver(ack_of(sent(0x32)[0], {c.code}));
                EXPECT_EQ(server_info.udp_send_flag, 0) << "acknowledged whatever the code";
            }
            EXPECT_EQ(Register_Read_DW(Register_RoomRent_OFFSET), c.reg_after);
            EXPECT_EQ(DevAction_RoomState_Get(), c.room_state);
            const bool signal = pc_link_text().find("first power-on") != std::string::npos;
            // The same code and register change announce nothing when they come by command; only
            // the reply to the unit's own query does.
            EXPECT_EQ(signal, c.first_power_on && !command);
        }
    }
}

TEST_F(Reports, RentCommandLengthRulesAndItsApplyFlag) {
    const Bytes ok = frame(0x0C, 7, {16, 1});
    Bytes longer = ok; // one byte more than its length field says, with a good CRC
    // The extra byte goes in front of the two CRC bytes, and the CRC is then computed again over
    // the longer frame and stored low byte first. Only the length is left as a reason to refuse
    // it.
    longer.insert(longer.end() - 2, 0);
    const uint16_t c = crc16_modbus(longer.data(), longer.size() - 2);
    longer[longer.size() - 2] = uint8_t(c);
    longer[longer.size() - 1] = uint8_t(c >> 8);
    // A wrong CRC, a payload without the apply flag, and the overlong frame: each must leave the
    // register at 2 and get no answer, so the sender cannot take it for accepted.
    for (const Bytes &bad : {with_bad_crc(ok), frame(0x0C, 7, {16}), longer}) {
        hb_net_sent_clear();
        reg_dw(Register_RoomRent_OFFSET, 2);
        deliver(bad, kPc);
        EXPECT_TRUE(sent().empty()) << bad.size();
        EXPECT_EQ(Register_Read_DW(Register_RoomRent_OFFSET), 2u);
    }
    pc_link_text();
    deliver(ok, kPc);
    EXPECT_EQ(sent(0x0C).size(), 1u);
    EXPECT_EQ(Register_Read_DW(Register_RoomRent_OFFSET), 16u);
    // The second payload byte is 1 here, which asks for the rent to be passed on to the service
    // device.
    EXPECT_NE(pc_link_text().find("handed to the service device"), std::string::npos);
}

// With the service device: the rent command hands the rent to its loops 24..27 only when
// asked to, a rent reply that lets the room again marks its next power-on as the first, and
// the periodic report carries the loops that are on.
TEST_F(Reports, ServiceDeviceTakesTheRentAndShowsInThePeriodicReport) {
    SRAM_Write_DW(RESET_REASON_POWER_ON, SRAM_Reset_Reason_Addr);
    LOGICFILE_DEVICE_INFO d = io_decl(Dev_Host_Service, 0, Normal_Port, 1);
    KZR_Nor_Dev_Service_For_Logic_Init(&d, nullptr, 0);
    const uint32_t rec = Find_AllDevice_List_Information(Dev_Host_Service, 0);
    // An address of 0 means that the device is not in the list; reading a record from there would
    // make the later checks meaningless.
    ASSERT_NE(rec, 0u);
    // Reads the record from memory at each call, because the service state changes between the
    // checks and an earlier copy would be out of date.
    auto svc = [rec] {
        Device_Public_Information_G h;
        NOR_SERVICE_INFO p;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
        return p;
    };
    // Code 4 reaches the register either way. With flag 0 the service loops stay as they are; the
    // next frame differs only in its number and flag.
    deliver(frame(0x0C, 1, {4, 0}), kPc);
    EXPECT_NE(svc().DevServiceState[Service_PMS_Rented + 2], SERVICE_ON) << "apply flag 0";
    deliver(frame(0x0C, 2, {4, 1}), kPc);
    EXPECT_EQ(svc().DevServiceState[Service_PMS_Rented + 2], SERVICE_ON) << "waiting: loop 26";
    EXPECT_EQ(svc().is_first_power_on, 0) << "the command gives no first power-on";

    exchange(UDP_ActSend_RoomState_Flag);
    Udp_Internal_GetRoomRent_CMD();
    // The register holds 4 from the command, so code 8 is a real change to a let room and marks
    // the first power-on.
    deliver(ack_of(sent(0x32)[0], {8}));
    EXPECT_EQ(svc().is_first_power_on, 1);

    hb_net_sent_clear();
    exchange(UDP_ActSend_Periodic_Flag);
    Udp_Internal_Periodic_Report_PackSend();
    const auto s = sent(0x34);
    ASSERT_EQ(s.size(), 1u);
    // The report packs 64 loops into 8 bytes, loop i in bit i % 8 of byte i / 8. Loop 26 is bit 2
    // of byte 3, the mask 0x04 checked at the end.
    Bytes want(8, 0);
    const NOR_SERVICE_INFO p = svc();
    for (uint8_t i = 0; i < 64; i++)
        if (p.DevServiceState[i] == SERVICE_ON) want[i / 8] = uint8_t(want[i / 8] | (1u << (i % 8)));
    // The service bytes follow the first four payload bytes: 15 + 4 = 19.
    EXPECT_EQ(bytes(s[0].data + 19, 8), want);
    // Loop 26 was switched on by the command and is still on after the reply with code 8: a reply
    // does not move the rent loops.
    EXPECT_TRUE(want[3] & 0x04) << "loop 26";
}

// A rent reply too short for its code is no reply: the exchange goes on.
TEST_F(Reports, RepliesTooShortForTheirFieldsAreIgnoredLikeAWrongNumber) {
    exchange(UDP_ActSend_RoomState_Flag);
    Udp_Internal_GetRoomRent_CMD();
    // The number and command are right, but the rent code is missing, so the exchange must stay
    // open for a retransmission.
    deliver(ack_of(sent(0x32)[0]));
    EXPECT_EQ(server_info.udp_send_flag, UDP_ActSend_RoomState_Flag);
    exchange(UDP_ActSend_TimeSync_Flag);
    Udp_Internal_GetTime_CMD();
    // Seven of the eight time bytes: the seconds are missing. The calendar must not be set from a
    // partial time.
    deliver(ack_of(sent(0x08)[0], {0xEA, 0x07, 6, 1, 1, 12, 0}));
    EXPECT_EQ(server_info.udp_send_flag, UDP_ActSend_TimeSync_Flag);
    EXPECT_EQ(DevActionGlobal.TimeSyncFlag, 0);
}

// ---------------------------------------------------------------- time
struct TimeCase {
    const char *name;
    uint16_t year;
    uint8_t month, day, week, hour, minute, second;
    // Whole hours added to the server's time, negative to the west.
    int16_t zone;
    bool taken;
    // Order of the bytes: second, minute, hour, weekday with 0 for Sunday, day, month, two-digit
    // year. Left empty in the refused cases, where it is not used.
    S_RTC want; // BCD, as Net_RTC_Data holds it
};

TEST_F(Reports, ServerTimeIsCheckedShiftedByTheZoneAndWrittenToTheCalendar) {
    // The zone can carry through day, month, year and weekday: 31 December 2026 at 20:00 plus 8
    // hours is 1 January 2027 at 04:00, and weekday 4 becomes 5. The range is checked after the
    // shift too, so 31 December 2099 at 23:00 is refused with zone +8, because it would fall in
    // 2100.
    const TimeCase cases[] = {
        {"plain", 2026, 11, 28, 6, 12, 34, 56, 0, true, {0x56, 0x34, 0x12, 0x06, 0x28, 0x11, 0x26}},
        {"zone +8", 2026, 1, 1, 4, 20, 0, 0, 8, true, {0x00, 0x00, 0x04, 0x05, 0x02, 0x01, 0x26}},
        {"zone +8 into a new year", 2026, 12, 31, 4, 20, 0, 0, 8, true, {0x00, 0x00, 0x04, 0x05, 0x01, 0x01, 0x27}},
        {"zone -5 back over a new year", 2027, 1, 1, 5, 2, 30, 0, -5, true,
         {0x00, 0x30, 0x21, 0x04, 0x31, 0x12, 0x26}},
        {"29 February of a leap year", 2028, 2, 29, 2, 23, 59, 59, 0, true, {0x59, 0x59, 0x23, 0x02, 0x29, 0x02, 0x28}},
        {"weekday 7 is Sunday", 2026, 3, 1, 7, 8, 0, 0, 0, true, {0x00, 0x00, 0x08, 0x00, 0x01, 0x03, 0x26}},
        {"29 February of another year", 2027, 2, 29, 0, 1, 0, 0, 0, false, {}},
        {"31 April", 2026, 4, 31, 0, 1, 0, 0, 0, false, {}},
        {"month 13", 2026, 13, 1, 0, 1, 0, 0, 0, false, {}},
        {"day 0", 2026, 1, 0, 0, 1, 0, 0, 0, false, {}},
        {"year 1999", 1999, 12, 31, 5, 23, 0, 0, 0, false, {}},
        {"year 2100", 2100, 1, 1, 5, 0, 0, 0, 0, false, {}},
        {"weekday 8", 2026, 3, 1, 8, 8, 0, 0, 0, false, {}},
        {"hour 24", 2026, 3, 1, 0, 24, 0, 0, 0, false, {}},
        {"minute 60", 2026, 3, 1, 0, 0, 60, 0, 0, false, {}},
        {"second 60", 2026, 3, 1, 0, 0, 0, 60, 0, false, {}},
        {"zone past 2099", 2099, 12, 31, 4, 23, 0, 0, 8, false, {}},
    };
    // A value that no case expects as its result, so a calendar that was left alone can be
    // recognised.
    const S_RTC before = {0x11, 0x11, 0x11, 0x01, 0x11, 0x11, 0x11};
    for (const TimeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Net_RTC_Data = before;
        DevActionGlobal.TimeSyncFlag = 0;
        DevActionGlobal.TimeGetFlag = 0;
        // Zeroed together with the two flags, so that a 1 afterwards shows that this reply was
        // taken.
        server_info.sync_tick = 0;
        g_time_info.timezone = c.zone;
        hb_net_sent_clear();
        exchange(UDP_ActSend_TimeSync_Flag);
        Udp_Internal_GetTime_CMD();
        Bytes p;
        put16(p, c.year);
        append(p, {c.month, c.day, c.week, c.hour, c.minute, c.second});
        deliver(ack_of(sent(0x08)[0], p));
        EXPECT_EQ(server_info.udp_send_flag, 0) << "acknowledged in every case";
        // For a refused time the calendar must still hold the earlier value, byte for byte.
        const S_RTC &want = c.taken ? c.want : before;
        EXPECT_EQ(bytes(&Net_RTC_Data, 7), bytes(&want, 7));
        EXPECT_EQ(DevActionGlobal.TimeSyncFlag, c.taken ? 3 : 0);
        EXPECT_EQ(DevActionGlobal.TimeGetFlag, c.taken ? 1 : 0);
        EXPECT_EQ(server_info.sync_tick, c.taken ? 1 : 0);
    }
    // The zone is a global that the fixture's SetUp here does not reset, so the last case's +8
    // would shift the times of later tests.
    g_time_info.timezone = 0;
}

// Day hours come only with 27 bytes or more, each checked on its own.
TEST_F(Reports, DayHoursComeWithLongTimeRepliesOnly) {
    struct Case {
        Bytes extra; // after the eight time bytes
        uint8_t start, end;
    };
    // Header and CRC take 17 bytes and the time 8, so two extra bytes make the 27 needed. An hour
    // out of range keeps the old value without spoiling the other: {24, 18} leaves the start at 9
    // and sets the end to 18, while {6, 30} sets the start and leaves 19. Bytes after the two
    // hours have no effect.
    const Case cases[] = {
        {{}, 9, 19}, {{6, 18}, 6, 18}, {{24, 18}, 9, 18}, {{6, 30}, 6, 19}, {{7, 20, 0, 0}, 7, 20},
    };
    for (const Case &c : cases) {
        // Set again for each case, since the hours taken from one reply would otherwise stay for
        // the next.
        DevActionGlobal.DayStart = 9;
        DevActionGlobal.DayEnd = 19;
        hb_net_sent_clear();
        exchange(UDP_ActSend_TimeSync_Flag);
        Udp_Internal_GetTime_CMD();
        Bytes p = {0xEA, 0x07, 6, 1, 1, 12, 0, 0};
        append(p, c.extra);
        deliver(ack_of(sent(0x08)[0], p));
        EXPECT_EQ(DevActionGlobal.DayStart, c.start) << p.size();
        EXPECT_EQ(DevActionGlobal.DayEnd, c.end) << p.size();
    }
}

} // namespace
