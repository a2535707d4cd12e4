// Server and PC commands in process: the device-control batch and its executor, register
// reads and writes by offset, the season table, the log-upload settings, the day hours, the
// serial pass-through with its port modes and 0x71 frames, and who may send commands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/flash_map.h"
#include "board/packed.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "bus/port_manage.h"
#include "devices/thermostat.h"
#include "logic/dev_action.h"
#include "net/net_settings.h"
#include "net/udp_command.h"
#include "net/udp_seria_net.h"
#include "net_inproc.h"

namespace {

using namespace net_inproc;

std::vector<Bytes> g_ctrl; // records the executor handed to DevActionCtrl

// SPI SRAM writes outside the allowed ranges (the event log is always allowed).
struct WriteWatch {
    // Both ends are inclusive, matching the _End_Addr constants passed to watch.
    uint32_t lo = 0, hi = 0; // allowed [lo, hi]
    std::set<uint32_t> outside;
};
WriteWatch g_watch;
void watch_write(uint32_t addr, void *) {
    if (addr >= g_watch.lo && addr <= g_watch.hi) return;
    if (addr >= SRAM_LOG_Current_Addr && addr <= SRAM_LOG_DATA_End_Addr) return;
    // Collected rather than asserted here, so the test can report the address after the command
    // has finished.
    g_watch.outside.insert(addr);
}

class Commands : public NetInProc {
protected:
    void SetUp() override {
        NetInProc::SetUp();
        g_ctrl.clear();
        // Takes the place of the real device control. The six bytes are copied because the record
        // pointer is only known to be good during the call.
        Udp_DevCtrl_Hook = [](const uint8_t r[6]) { g_ctrl.push_back(Bytes(r, r + 6)); };
        // Starts from zeroed globals, so day hours or actions set by an earlier test don't leak
        // in.
        DevActionGlobal = KZR_DevAction_Manage_G{};
    }
    void TearDown() override {
        // The hook and the watch are process-wide, so they are removed before the base class takes
        // the fixture down.
        Udp_DevCtrl_Hook = nullptr;
        hb_sram_set_write_watch(nullptr, nullptr);
        NetInProc::TearDown();
    }
    static void watch(uint32_t lo, uint32_t hi) {
        // Begins with an empty set, so each call forgets the addresses found by the one before.
        g_watch = WriteWatch{lo, hi, {}};
        hb_sram_set_write_watch(watch_write, nullptr);
    }
    // Runs the executor once its 10 ms have passed.
    static void run_executor() {
        // 11 ms is just past the executor's 10 ms limit; called sooner, it would return without
        // running the batch.
        hb_spend(11 * MS);
        Udp_Internal_Dev_Control_Processing();
    }
    // Payload of 0x0F: a count byte, then the records. A count of -1 writes the true number;
    // another value makes a frame whose count disagrees with its contents.
    static Bytes batch(const std::vector<Bytes> &records, int count = -1) {
        Bytes p = {uint8_t(count < 0 ? records.size() : size_t(count))};
        for (const Bytes &r : records) p.insert(p.end(), r.begin(), r.end());
        return p;
    }
    // One six-byte record: type, address, then loop and state, each low byte first. rec(14, 2, 1,
    // 0x0101) is 0E 02 01 00 01 01.
    static Bytes rec(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
        Bytes b = {type, addr};
        put16(b, loop);
        put16(b, state);
        return b;
    }
};

// ---------------------------------------------------------------- 0x0F
TEST_F(Commands, DeviceControlRepeatedByItsSenderRunsOnceAndIsAcknowledgedTwice) {
    const Bytes f = frame(0x0F, 0x0007, batch({rec(14, 2, 1, 0x0101)}));
    deliver(f, kServer, 4100);
    deliver(f, kServer, 4100);
    run_executor();
    EXPECT_EQ(g_ctrl.size(), 1u);
    const auto acks = sent(0x0F);
    ASSERT_EQ(acks.size(), 2u);
    for (const auto &a : acks) {
        // The acknowledgement is a frame with the same command and number and no payload, sent to
        // the port the command came from.
        EXPECT_EQ(sent_bytes(a), frame(0x0F, 0x0007));
        EXPECT_EQ(a.dest_port, 4100);
    }
    // The same number from the PC tool is another batch.
    deliver(f, kPc, 4100);
    run_executor();
    EXPECT_EQ(g_ctrl.size(), 2u);
}

// After a reset the first batch runs whatever its number, 0 included.
TEST_F(Commands, FirstBatchAfterAStartRunsEvenWhenNumbered0) {
    // A remembered number that starts at 0 must not make this batch look like a repeat.
    deliver(frame(0x0F, 0x0000, batch({rec(14, 2, 3, 0x0001)})));
    run_executor();
    ASSERT_EQ(g_ctrl.size(), 1u);
}

// Each record goes to DevActionCtrl with its loop counted from 0; a scene request keeps its
// number and is logged; a thermostat is marked as controlled from the network first (and a
// missing one still gets its record passed on).
TEST_F(Commands, ExecutorHandsEveryRecordOnWithItsLoopCountedFrom0) {
    // Only address 3 exists as a thermostat; the record for address 9 below takes the path of the
    // missing one.
    RS485_TEMP_INFO t{};
    const uint32_t thermo = add_poll_device(DEV_RS485_TEMP, 3, &t, sizeof t);
    deliver(frame(0x0F, 1,
                  batch({rec(0, 0, 5, 0), rec(14, 2, 1, 0x0101), rec(14, 2, 0, 0x0201), rec(16, 1, 0x0105, 0x3201),
                         rec(7, 3, 1, 0x5A19), rec(7, 9, 2, 0x4019)})));
    EXPECT_TRUE(g_ctrl.empty()) << "stored, not yet run";
    run_executor();
    // Loop 1 becomes 0 and 0x0105 becomes 0x0104. Loop 0 stays 0 instead of wrapping to 0xFFFF,
    // and the type 0 scene request keeps its 5.
    const std::vector<Bytes> want = {rec(0, 0, 5, 0), rec(14, 2, 0, 0x0101), rec(14, 2, 0, 0x0201),
                                     rec(16, 1, 0x0104, 0x3201), rec(7, 3, 0, 0x5A19), rec(7, 9, 1, 0x4019)};
    EXPECT_EQ(g_ctrl, want);
    // The word at the start of the batch area points just past the last stored record, so pointing
    // at the first record means empty.
    EXPECT_EQ(sram_dw(SRAM_DevCtrl_Batch_Addr), SRAM_DevCtrl_Records_Addr) << "the batch is done";

    bool logged = false;
    // The text starts after the first payload byte. It shows the record's bytes in hex, as
    // received.
    for (const LogRecord &r : log_records())
        logged = logged || (r.type == 7 && std::string(r.payload.begin() + 1, r.payload.end()) ==
                                               "UDP Control:00-00-05-00-00-00");
    EXPECT_TRUE(logged);

    Device_Public_Information_G h;
    RS485_TEMP_INFO back;
    Dev_Record_Read(thermo, &h, reinterpret_cast<uint8_t *>(&back), sizeof back);
    EXPECT_EQ(back.TemStateNetFlag, 1);
    EXPECT_EQ(back.TemStateNetCnt, 0);
    // The state is kept exactly as the network sent it, next to the flag and a counter set back to
    // 0.
    EXPECT_EQ(KZ_GET(back, TemStateNetState), 0x5A19);
    EXPECT_EQ(Device_Data_Check(thermo), 0) << "written back with a good check byte";
    // Returns 1 when no thermostat has the record's address.
    EXPECT_EQ(Find_TempDevice_Set_NetCtrlFlag(rec(7, 9, 1, 0).data()), 1);
}

// The executor runs at most once in 10 ms, all records of a batch in one visit.
TEST_F(Commands, ExecutorRunsAtMostOnceIn10ms) {
    deliver(frame(0x0F, 1, batch({rec(14, 2, 1, 1)})));
    run_executor();
    deliver(frame(0x0F, 2, batch({rec(14, 2, 2, 1), rec(14, 2, 3, 1)})));
    // Only 5 ms after the last run, so the second batch must wait. The next 6 ms bring the total
    // to 11 ms, and both its records then run in one visit.
    hb_spend(5 * MS);
    Udp_Internal_Dev_Control_Processing();
    EXPECT_EQ(g_ctrl.size(), 1u);
    hb_spend(6 * MS);
    Udp_Internal_Dev_Control_Processing();
    EXPECT_EQ(g_ctrl.size(), 3u);
}

// Lengths: under 18 bytes is refused without reply; only whole records run, at most as many
// as the count says and as the 512-byte batch area holds; nothing is written outside it.
TEST_F(Commands, DeviceControlBatchStaysInsideItsArea) {
    struct Case {
        const char *name;
        Bytes frame;
        size_t runs;
        bool acked;
    };
    // A frame without payload is 17 bytes long, 15 of header and 2 of CRC, one byte short of the
    // smallest batch.
    Bytes f17 = frame(0x0F, 1);
    // One count byte and 85 records of 6 bytes make 511 bytes, which just fits the 512-byte area;
    // an 86th record would not.
    Bytes big(1 + 85 * 6, 0); // the most a datagram holds
    big[0] = 90;
    // Sets type 14 and the low byte of loop 1 in each record and leaves the other bytes 0.
    for (int i = 0; i < 85; i++) big[1 + 6 * i] = 14, big[3 + 6 * i] = 1;
    // The frames carry different numbers, so none is dropped as a repeat of the case before. A
    // batch with no whole record is still acknowledged: the reply confirms the frame, not that
    // anything ran.
    const Case cases[] = {
        {"17 bytes", f17, 0, false},
        {"23 bytes: count 1, five record bytes", frame(0x0F, 2, {1, 14, 2, 1, 0, 1}), 0, true},
        {"count 1 of two records", frame(0x0F, 3, batch({rec(14, 2, 1, 1), rec(14, 2, 2, 1)}, 1)), 1, true},
        {"count 5 of two records", frame(0x0F, 4, batch({rec(14, 2, 1, 1), rec(14, 2, 2, 1)}, 5)), 2, true},
        {"count 90 of 85 records", frame(0x0F, 5, big), 85, true},
        {"bad CRC", with_bad_crc(frame(0x0F, 6, batch({rec(14, 2, 1, 1)}))), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_ctrl.clear();
        hb_net_sent_clear();
        watch(SRAM_DevCtrl_Batch_Addr, SRAM_DevCtrl_End_Addr);
        // Storing and running both happen under the watch, so a stray write by either of them is
        // caught.
        deliver(c.frame);
        run_executor();
        hb_sram_set_write_watch(nullptr, nullptr);
        EXPECT_EQ(g_ctrl.size(), c.runs);
        EXPECT_EQ(sent(0x0F).size(), c.acked ? 1u : 0u);
        // The streamed part is evaluated only when the check fails, so begin() is not dereferenced
        // on an empty set.
        EXPECT_TRUE(g_watch.outside.empty()) << std::hex << *g_watch.outside.begin();
    }
}

// ---------------------------------------------------------------- 0x30 and 0x31
Bytes read_req(const std::vector<uint32_t> &offs) {
    // Payload of 0x30: a count byte and one 32-bit offset per register.
    Bytes p = {uint8_t(offs.size())};
    for (uint32_t o : offs) put32(p, o);
    return p;
}
// Payload of 0x31: a count byte and pairs of offset and value. As in batch, a count other than -1
// overrides the true number.
Bytes write_req(const std::vector<std::pair<uint32_t, uint32_t>> &pairs, int count = -1) {
    Bytes p = {uint8_t(count < 0 ? pairs.size() : size_t(count))};
    for (auto pr : pairs) put32(p, pr.first), put32(p, pr.second);
    return p;
}

// Offsets name u32 words of the working copy: 0x6FC is the last; 0x6FD and beyond are out
// of range, however they wrap when added to the copy's address.
TEST_F(Commands, RegisterOffsetsAreCheckedThemselvesNotTheirSum) {
    struct Case {
        uint32_t off;
        bool in_range;
    };
    // A word at 0x6FC ends at 0x6FF, the last byte of the copy, while one at 0x6FD would reach
    // 0x700. The last offset is large enough to wrap a 32-bit sum back to a low address, so
    // testing only the sum would let it through.
    const Case cases[] = {{0, true}, {0x6FC, true}, {0x6FD, false}, {0x700, false}, {0xFFF71700, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.off);
        hb_net_sent_clear();
        // For the refused offsets this proves more than the status does: a write beyond the copy
        // would be recorded even if the reply said 2.
        watch(SRAM_Register_Start_Addr, SRAM_Register_End_Addr);
        deliver(frame(0x31, 0x11, write_req({{c.off, 0xA1B2C3D4}})), kPc, 4200);
        hb_sram_set_write_watch(nullptr, nullptr);
        EXPECT_TRUE(g_watch.outside.empty());
        auto w = sent(0x31);
        ASSERT_EQ(w.size(), 1u);
        // Status 1 means written and 2 means refused; a refusal is still answered.
        EXPECT_EQ(sent_bytes(w[0]), frame(0x31, 0x11, {uint8_t(c.in_range ? 1 : 2)}));
        EXPECT_EQ(w[0].dest_port, 4200);

        hb_net_sent_clear();
        deliver(frame(0x30, 0x12, read_req({c.off})), kPc, 4200);
        auto r = sent(0x30);
        ASSERT_EQ(r.size(), 1u);
        // The read reply repeats the count and the offset before each value. An offset out of
        // range gets the value 0, and one in range returns what the write just above stored.
        Bytes want = {1};
        put32(want, c.off);
        put32(want, c.in_range ? 0xA1B2C3D4 : 0);
        EXPECT_EQ(sent_bytes(r[0]), frame(0x30, 0x12, want));
    }
    EXPECT_NE(pc_link_text().find("Not In The Right Range"), std::string::npos);
}

// The block goes to the flash only when a write changed it, and only its first 1 KB.
TEST_F(Commands, RegisterWritesReachTheFlashOnlyOnAChange) {
    // The simulated flash counts its operations, so an unchanged count shows that no erase or
    // program took place.
    const uint32_t ops0 = hb_flash_op_count();
    deliver(frame(0x31, 1, write_req({{0x44, 1201}, {0x48, 7}})), kPc);
    const uint32_t ops1 = hb_flash_op_count();
    EXPECT_GT(ops1, ops0);
    EXPECT_EQ(get_u32(hb_flash() + FLASH_Register_Start_Addr, 0x44), 1201u);
    // The same value again: the comparison with the working copy finds no change and the flash is
    // spared.
    deliver(frame(0x31, 2, write_req({{0x44, 1201}})), kPc);
    EXPECT_EQ(hb_flash_op_count(), ops1) << "nothing changed";
    // Offset 0x400 is the first one after the persisted 0x000 to 0x3FF. The value lives in the
    // working copy only.
    deliver(frame(0x31, 3, write_req({{0x400, 99}})), kPc);
    EXPECT_EQ(hb_flash_op_count(), ops1) << "beyond the persisted kilobyte";
    EXPECT_EQ(Register_Read_DW(0x400), 99u);
}

// 0x31: the first min(n, 35) pairs the datagram holds; status 2 when it holds fewer than n.
// Under 18 bytes, a bad CRC: no reply, nothing written. 0x30: the datagram must be 4n + 18.
TEST_F(Commands, RegisterFramesTheirLengthsAndCounts) {
    std::vector<std::pair<uint32_t, uint32_t>> forty;
    // Values run from 1 to 40, none of them 0, so a word that was not written can't be mistaken
    // for a written one after the area is cleared.
    for (uint32_t i = 0; i < 40; i++) forty.push_back({0x200 + 4 * i, i + 1});
    struct Case {
        const char *name;
        Bytes f;
        int status; // 0: no reply
        uint32_t written; // pairs written from 0x200 on
    };
    // With count 3 and two pairs, the two whole pairs are written although the status is 2. Forty
    // pairs are cut to 35 with status 1, since the datagram did hold as many as its count says.
    const Case cases[] = {
        {"17 bytes", frame(0x31, 1), 0, 0},
        {"bad CRC", with_bad_crc(frame(0x31, 1, write_req({{0x200, 1}}))), 0, 0},
        {"count 0", frame(0x31, 1, {0}), 1, 0},
        {"count 3, two pairs", frame(0x31, 1, write_req({{0x200, 1}, {0x204, 2}}, 3)), 2, 2},
        {"forty pairs", frame(0x31, 1, write_req(forty)), 1, 35},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // 0x100 bytes are 64 words, enough to clear all forty targets of the previous case.
        std::memset(hb_sram() + SRAM_Register_Start_Addr + 0x200, 0, 0x100);
        hb_net_sent_clear();
        deliver(c.f, kPc);
        const auto r = sent(0x31);
        ASSERT_EQ(r.size(), c.status ? 1u : 0u);
        if (c.status) EXPECT_EQ(r[0].data[15], c.status);
        // Counts the unbroken run of expected words from 0x200 on and stops at the first one
        // missing.
        uint32_t written = 0;
        while (written < 40 && Register_Read_DW(0x200 + 4 * written) == written + 1) written++;
        EXPECT_EQ(written, c.written);
    }

    reg_dw(0x44, 0x11223344);
    struct ReadCase {
        Bytes f;
        uint16_t reply_len; // 0: no reply
    };
    std::vector<uint32_t> sixty_two(62, 0x44);
    Bytes three = frame(0x30, 5, read_req({0x44, 0x700, 0x48}));
    // Two offsets under a count of 3: the length would have to be 4 * 3 + 18 = 30 bytes but is 26.
    // The payload is cut out and framed again after the count is changed, so the CRC is good and
    // only the length is wrong.
    Bytes short_of_count = frame(0x30, 5, read_req({0x44, 0x48}));
    short_of_count[15] = 3;
    short_of_count = frame(0x30, 5, Bytes(short_of_count.begin() + 15, short_of_count.end() - 2));
    // Three entries give 8 * 3 + 18 = 42 bytes. For 62 entries the same sum is 514, and the reply
    // is held at 512.
    const ReadCase reads[] = {
        {three, 42}, {short_of_count, 0}, {frame(0x30, 5, read_req(sixty_two)), 512}, {with_bad_crc(three), 0}};
    for (const ReadCase &c : reads) {
        hb_net_sent_clear();
        deliver(c.f, kPc);
        const auto r = sent(0x30);
        ASSERT_EQ(r.size(), c.reply_len ? 1u : 0u) << c.f.size();
        if (!c.reply_len) continue;
        EXPECT_EQ(r[0].len, c.reply_len);
        // The payload starts at 15 with the count, the first offset is at 16 and its value at 20.
        EXPECT_EQ(get_u32(r[0].data, 20), 0x11223344u);
        if (c.reply_len == 512) {
            // The count in the reply is the number of entries filled in, not the 62 asked for.
            EXPECT_EQ(r[0].data[15], 35);
            EXPECT_EQ(get_u32(r[0].data, 16 + 8 * 34), 0x44u);
            EXPECT_EQ(get_u32(r[0].data, 16 + 8 * 35), 0u) << "entries past 35 stay 0";
        }
    }
}

// ---------------------------------------------------------------- 0x13
TEST_F(Commands, SeasonTableIsPackedTwoBitsAMonthAndAlwaysAcknowledged) {
    struct Case {
        const char *name;
        Bytes f;
        uint32_t season;
    };
    // The first month takes the lowest two bits. 1, 1, 1, 2 give 0x95, then 2, 2, 0, 0 give 0x0A
    // and 0, 3, 3, 3 give 0xFC, together 0xFC0A95.
    const Bytes months = {1, 1, 1, 2, 2, 2, 0, 0, 0, 3, 3, 3};
    // Only the low two bits of each code count: 5 becomes 1, 6 becomes 2, 4 becomes 0 and 0xFF
    // becomes 3, which is the table above again.
    Bytes masked = {5, 1, 1, 6, 2, 2, 4, 0, 0, 0xFF, 3, 3};
    Bytes p = {0, 0x17};
    p.insert(p.end(), months.begin(), months.end());
    Bytes pm = {0, 0x17};
    pm.insert(pm.end(), masked.begin(), masked.end());
    // The whole frame is 31 bytes, so dropping the last month gives the 30-byte case.
    Bytes short30 = p;
    short30.pop_back();
    Bytes other = p;
    other[1] = 0x18;
    const Case cases[] = {
        {"the table", frame(0x13, 9, p), 0xFC0A95},
        {"codes above 3 are masked", frame(0x13, 9, pm), 0xFC0A95},
        {"30 bytes", frame(0x13, 9, short30), 0x123},
        {"another sub-command", frame(0x13, 9, other), 0x123},
        {"no CRC test", with_bad_crc(frame(0x13, 9, p)), 0xFC0A95},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that no case stores, so a refused frame shows as the register left at 0x123.
        reg_dw(Register_SeasonStatus_OFFSET, 0x123);
        hb_net_sent_clear();
        deliver(c.f, kPc, 4300);
        EXPECT_EQ(Register_Read_DW(Register_SeasonStatus_OFFSET), c.season);
        const auto a = sent(0x13);
        // The acknowledgement says nothing about acceptance: the short frame and the other
        // sub-command get it too.
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(sent_bytes(a[0]), frame(0x13, 9));
    }
}

// ---------------------------------------------------------------- 0xD9, 0xDA, 0xDB
Bytes log_settings(uint8_t mask, uint16_t port, uint16_t hours, uint8_t len, const std::string &name) {
    // Payload of 0xD9: log mask, port, hours, name length, name. The length is a separate argument
    // so that it can disagree with the bytes that follow.
    Bytes p = {mask};
    put16(p, port);
    put16(p, hours);
    p.push_back(len);
    p.insert(p.end(), name.begin(), name.end());
    return p;
}

TEST_F(Commands, LogUploadSettingsTakeOnlyAWholeValidNameAndReadBackAsStored) {
    // 95 letters and the 4 characters of ".b.c" make 99, the longest name taken; n100 is one more.
    const std::string n99 = std::string(95, 'a') + ".b.c";
    ASSERT_EQ(n99.size(), 99u);
    const std::string n100 = std::string(96, 'a') + ".b.c";
    struct Case {
        const char *name;
        Bytes f;
        bool taken;
        uint16_t hours;
    };
    // States a length of 20 with only 13 name bytes in the datagram. Taking the stated length
    // would read into the CRC and past the end.
    Bytes beyond = frame(0xD9, 3, log_settings(0x3F, 69, 100, 20, "logs.hotel.cn"));
    // Hours of 0 and above 720 are replaced by 720 and the rest is taken. A bad port or name
    // refuses the whole frame. The names with a 0 inside are built with an explicit length, since
    // the string would otherwise end at that 0.
    const Case cases[] = {
        {"plain", frame(0xD9, 3, log_settings(0x3F, 6969, 100, 13, "logs.hotel.cn")), true, 100},
        {"99 characters, hours 0", frame(0xD9, 3, log_settings(0x3F, 69, 0, 99, n99)), true, 720},
        {"hours above 720", frame(0xD9, 3, log_settings(0x3F, 69, 800, 13, "logs.hotel.cn")), true, 720},
        {"100 characters", frame(0xD9, 3, log_settings(0x3F, 69, 100, 100, n100)), false, 0},
        {"longer than the datagram", beyond, false, 0},
        {"empty name", frame(0xD9, 3, log_settings(0x3F, 69, 100, 0, "")), false, 0},
        {"port 0", frame(0xD9, 3, log_settings(0x3F, 0, 100, 13, "logs.hotel.cn")), false, 0},
        {"not a host name", frame(0xD9, 3, log_settings(0x3F, 69, 100, 13, "logs.hotel;cn")), false, 0},
        {"name with a 0 in it", frame(0xD9, 3, log_settings(0x3F, 69, 100, 13, std::string("logs\0hotel.cn", 13))),
         false, 0},
        {"a good name, a 0, more bytes", frame(0xD9, 3, log_settings(0x3F, 69, 100, 13, std::string("a.hotel.cn\0xy", 13))),
         false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts recognisable old settings in place, so a refused frame can be shown to have changed
        // none of them, not even a byte behind the name.
        tftp_log = TFTP_LOG{};
        tftp_log.Port = 1234;
        tftp_log.Time = 50;
        tftp_log.DN_Lens = 9;
        std::memcpy(tftp_log.DomainName, "old.ho.st", 10);
        SYS_Log_Switch = 0x7F;
        reg_dw(Register_TFTPUploadTime_OFFSET, 30);
        const TFTP_LOG before = tftp_log;
        hb_net_sent_clear();
        deliver(c.f, kPc, 4400);
        const auto r = sent(0xD9);
        ASSERT_EQ(r.size(), 1u);
        // The reply is the same for taken and refused settings; only the state compared below, or
        // a 0xDA read, tells them apart.
        EXPECT_EQ(sent_bytes(r[0]), frame(0xD9, 3, {0}));
        if (!c.taken) {
            EXPECT_EQ(bytes(&tftp_log, sizeof tftp_log), bytes(&before, sizeof before));
            EXPECT_EQ(SYS_Log_Switch, 0x7Fu);
            continue;
        }
        EXPECT_EQ(SYS_Log_Switch, 0x3Fu);
        EXPECT_EQ(Register_Read_DW(Register_TFTPStatus_OFFSET), 0x3Fu);
        // New settings start the upload period again, so the 30 elapsed hours set above are
        // cleared.
        EXPECT_EQ(Register_Read_DW(Register_TFTPUploadTime_OFFSET), 0u);
        EXPECT_EQ(tftp_log.Time, c.hours);
        EXPECT_LE(tftp_log.DN_Lens, 99);
        EXPECT_EQ(tftp_log.DomainName[tftp_log.DN_Lens], 0) << "terminated and zero-filled";
        // The structure and its place in the register block have the same layout, so they are
        // compared byte for byte.
        EXPECT_EQ(0, std::memcmp(hb_sram() + SRAM_Register_Start_Addr + Register_TFTPLOGPort_OFFSET, &tftp_log,
                                 sizeof tftp_log));

        // Read back: 23 + L bytes.
        hb_net_sent_clear();
        deliver(frame(0xDA, 4), kPc, 4400);
        const auto d = sent(0xDA);
        ASSERT_EQ(d.size(), 1u);
        Bytes want = {0x3F};
        // The hours read back are the remaining ones; they equal the stored hours because the
        // elapsed time was just cleared.
        put16(want, tftp_log.Port);
        put16(want, c.hours);
        want.push_back(tftp_log.DN_Lens);
        want.insert(want.end(), tftp_log.DomainName, tftp_log.DomainName + tftp_log.DN_Lens);
        EXPECT_EQ(sent_bytes(d[0]), frame(0xDA, 4, want));
    }
    // Too long a frame for either: refused without reply.
    hb_net_sent_clear();
    // These frames are well formed apart from their size, 286 and 277 bytes, so it is the length
    // limit that stops them.
    deliver(frame(0xD9, 5, log_settings(0x3F, 69, 100, 13, "logs.hotel.cn" + std::string(250, 0))), kPc);
    deliver(frame(0xDA, 5, Bytes(260, 0)), kPc);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Commands, RemainingLogHoursCountDownToZero) {
    // Elapsed and remaining hours out of 720: 700 leaves 20, and 900 gives 0 instead of wrapping
    // below zero.
    const std::pair<uint32_t, uint16_t> cases[] = {{0, 720}, {700, 20}, {720, 0}, {900, 0}};
    for (auto c : cases) {
        tftp_log.Time = 720;
        reg_dw(Register_TFTPUploadTime_OFFSET, c.first);
        hb_net_sent_clear();
        deliver(frame(0xDA, 4), kPc);
        ASSERT_EQ(sent(0xDA).size(), 1u);
        // The hours follow the mask at 15 and the port at 16 and 17.
        EXPECT_EQ(get_u16(sent(0xDA)[0].data, 18), c.second) << c.first;
    }
}

// A name length stored in the flash too long for the field falls back to the built-in name.
TEST_F(Commands, LogServerNameFromTheFlashIsCapped) {
    // 255 is more than the field holds, and the name bytes contain no terminator, so the stored
    // length must be tested before the name is copied.
    hb_sram()[SRAM_Register_Start_Addr + Register_TFTPDmLens_OFFSET] = 255;
    std::memset(hb_sram() + SRAM_Register_Start_Addr + Register_TFTPDmName_OFFSET, 'a', 200);
    NetWork_Parameter_Get();
    EXPECT_EQ(tftp_log.DN_Lens, NET_BUILTIN_LOG_SERVER_NAME_LEN);
    EXPECT_LE(tftp_log.DN_Lens, 99);
}

TEST_F(Commands, DayHoursAreCheckedEachOnItsOwn) {
    struct Case {
        Bytes f;
        uint8_t start, end;
        bool reply;
    };
    // An hour of 24 or 99 keeps the old value while the other hour of the same frame is still
    // taken. Only a frame that is too short or has a bad CRC goes unanswered.
    const Case cases[] = {
        {frame(0xDB, 1, {6, 18}), 6, 18, true},
        {frame(0xDB, 1, {24, 18}), 9, 18, true},
        {frame(0xDB, 1, {6, 99}), 6, 19, true},
        {frame(0xDB, 1, {6}), 9, 19, false},
        {with_bad_crc(frame(0xDB, 1, {6, 18})), 9, 19, false},
    };
    for (const Case &c : cases) {
        // Old hours that differ from those sent, so kept and taken values can't be confused.
        DevActionGlobal.DayStart = 9;
        DevActionGlobal.DayEnd = 19;
        hb_net_sent_clear();
        deliver(c.f, kPc);
        EXPECT_EQ(DevActionGlobal.DayStart, c.start);
        EXPECT_EQ(DevActionGlobal.DayEnd, c.end);
        ASSERT_EQ(sent(0xDB).size(), c.reply ? 1u : 0u);
        if (c.reply) EXPECT_EQ(sent_bytes(sent(0xDB)[0]), frame(0xDB, 1, {0}));
    }
}

// ---------------------------------------------------------------- 0x70 and 0x71
class SerialNet : public Commands {
protected:
    void SetUp() override {
        Commands::SetUp();
        // The ports are set up again from cleared state, which gives each test 9600 baud and
        // normal mode to start from.
        KZR_Bus_Ports_Clear();
        KZR_BUS_Port_Setup();
        KZR_POLL_Port_Setup();
        KZR_ACTIVE_Port_Setup();
    }
    // The stored requester: four address bytes, then the port, low byte first. Uploads and
    // time-out notices are sent there.
    static Bytes requester() { return bytes(hb_sram() + SRAM_IAP_Requester_Addr, 6); }
};

TEST_F(SerialNet, QueryAnswersThePortsModeAndKeepsItAlive) {
    Act485_Info.port_mode = Port_Monitoring_mode;
    // An old tick and 3 s of elapsed time make the refresh visible: a mode that is not kept alive
    // runs out by this tick.
    Act485_Info.mode_tick = 0;
    hb_spend(3000 * MS);
    struct Case {
        uint8_t port, mode;
    };
    // Port 2 is the ACTIVE port in monitoring mode, 3; ports 1 and 3 are in normal mode, 1. Ports
    // 0 and 4 don't exist and answer mode 0.
    for (Case c : {Case{1, 1}, Case{2, 3}, Case{3, 1}, Case{0, 0}, Case{4, 0}}) {
        hb_net_sent_clear();
        deliver(frame(0x70, 0x21, {1, c.port}), kPc, 4500);
        const auto r = sent(0x70);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(sent_bytes(r[0]), frame(0x70, 0x21, {1, c.mode})) << int(c.port);
    }
    EXPECT_EQ(Act485_Info.mode_tick, SysTick_1s);
    Bytes want(kPc, kPc + 4);
    put16(want, 4500);
    EXPECT_EQ(requester(), want);
}

// A rate code outside 1..7 or a mode outside 1..3 is refused with status 2 and changes
// nothing; a good one is stored and the POLL and ACTIVE UARTs run at it, 9600 included.
TEST_F(SerialNet, SetStoresRateTimeAndModeAndRefusesCodesOutOfRange) {
    struct Case {
        uint8_t port, code, time2s, mode;
        uint8_t status;
    };
    // Each row breaks one field: the rate code in the first two, the mode in the next two and the
    // port in the last.
    const Case refused[] = {{2, 0, 5, 3, 2}, {2, 8, 5, 3, 2}, {2, 3, 5, 0, 2}, {2, 3, 5, 4, 2}, {5, 3, 5, 3, 2}};
    for (const Case &c : refused) {
        hb_net_sent_clear();
        deliver(frame(0x70, 0x22, {2, c.port, c.code, c.time2s, c.mode}), kPc);
        ASSERT_EQ(sent(0x70).size(), 1u);
        EXPECT_EQ(bytes(sent(0x70)[0].data + 15, 2), (Bytes{2, 2}));
        EXPECT_EQ(Act485_Info.baud, 9600u);
        EXPECT_EQ(Act485_Info.port_mode, Port_Normal_Mode);
        // The UART is checked as well as the stored rate, since a refused frame must not leave the
        // two apart.
        EXPECT_EQ(hb_uart_baud(USART_2), 9600u);
    }
    hb_net_sent_clear();
    deliver(frame(0x70, 0x23, {2, 2, 3, 5, Port_Monitoring_mode}), kPc);
    EXPECT_EQ(bytes(sent(0x70)[0].data + 15, 2), (Bytes{2, 1}));
    EXPECT_EQ(Act485_Info.baud, 19200u);
    // The time is sent in units of 2 s, so 5 is stored as 10.
    EXPECT_EQ(Act485_Info.mode_outtime, 10u);
    EXPECT_EQ(Act485_Info.port_mode, Port_Monitoring_mode);
    EXPECT_EQ(hb_uart_baud(USART_2), 19200u);
    deliver(frame(0x70, 0x24, {2, 2, 1, 5, Port_Monitoring_mode}), kPc);
    EXPECT_EQ(Act485_Info.baud, 9600u);
    EXPECT_EQ(hb_uart_baud(USART_2), 9600u) << "back at 9600, not left at the tool's rate";
    deliver(frame(0x70, 0x25, {2, 1, 7, 1, Port_Passthrough_mode}), kPc);
    EXPECT_EQ(Poll485_Info.baud, 115200u);
    EXPECT_EQ(hb_uart_baud(USART_0), 115200u);
    const uint32_t bus_rate = hb_uart_baud(USART_3);
    deliver(frame(0x70, 0x26, {2, 3, 1, 1, Port_Passthrough_mode}), kPc);
    EXPECT_EQ(BUS485_Info.baud, 9600u);
    // For the BUS port the new rate is only stored at this point and the UART keeps running at the
    // old one.
    EXPECT_EQ(hb_uart_baud(USART_3), bus_rate) << "the BUS port's task switches its rate";
}

// Sub 3 queues 1 to 480 bytes with the answer time-out in the port's send slot; a frame
// too short or too long for it writes nothing and leaves the requester; other sub-commands
// get nothing at all.
TEST_F(SerialNet, SendQueuesTheBytesOnlyForWholeFramesOfItsLimits) {
    // A pattern that is not the sender's address, so it shows whether the requester was replaced.
    const uint8_t keep[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        size_t datagram;
        bool queued;
    };
    // A send frame has 20 bytes besides its data: 15 of header, sub-command, port, time-out and 2
    // of CRC. So 21 bytes carry one data byte and 500 carry the full 480.
    for (Case c : {Case{17, false}, Case{18, false}, Case{19, false}, Case{20, false}, Case{21, true},
                   Case{500, true}, Case{501, false}}) {
        SCOPED_TRACE(c.datagram);
        // Drops the frame queued by the case before, which the peek below would otherwise find.
        UART_Rings_Reset(USART_2);
        std::memcpy(hb_sram() + SRAM_IAP_Requester_Addr, keep, 6);
        Bytes p = {3, 2, 4};
        if (c.datagram >= 20) p.resize(c.datagram - 17, 0x5A);
        else p.resize(c.datagram - 17);
        if (c.datagram < 18) p.clear();
        Bytes f = frame(0x70, 0x30, p);
        ASSERT_EQ(f.size(), c.datagram);
        hb_net_sent_clear();
        deliver(f, kPc);
        EXPECT_TRUE(sent().empty()) << "no reply";
        uint32_t slot;
        uint16_t len;
        uint8_t timeout;
        EXPECT_EQ(UART_TX_Frame_Peek(USART_2, &slot, &len, &timeout), c.queued ? 1 : 0);
        if (c.queued) {
            EXPECT_EQ(len, c.datagram - 20);
            EXPECT_EQ(timeout, 4);
            EXPECT_NE(requester(), bytes(keep, 6));
        } else {
            EXPECT_EQ(requester(), bytes(keep, 6));
        }
    }
    hb_net_sent_clear();
    // An unknown sub-command neither answers nor takes over as requester.
    deliver(frame(0x70, 0x31, {4, 2, 0, 0}), kPc);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(requester(), bytes(keep, 6));
}

// The 0x71 frames and the time-out notice go to the requester with new numbers; a copy of
// a sent frame is cut to a 480-byte frame, received bytes go whole up to 480.
TEST_F(SerialNet, UploadsGoToTheRequesterCutToTheirLimits) {
    // A query is enough to make its sender the requester, which gives the uploads below their
    // destination.
    deliver(frame(0x70, 0x40, {1, 2}), kPc, 4600);
    Bytes data(470);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i);
    hb_net_sent_clear();
    // A 0x71 frame has 19 bytes besides its data, so a 480-byte frame has room for 461 of these
    // 470.
    Udp_Internal_SeriaNet_Uploading2(2, 19200, data.data(), uint16_t(data.size()));
    const uint32_t slot = 0x014000;
    // A slot is a length word followed by the data, and this form of the upload takes its address
    // instead of a pointer.
    SRAM_Write_Word(470, slot);
    SRAM_Write_Buff(data.data(), 470, slot + 2);
    Udp_Internal_SeriaNet_Uploading(1, 115200, slot);
    // The length now says 600, so the upload must stop at 480 data bytes.
    SRAM_Write_Word(600, slot);
    Udp_Internal_SeriaNet_Uploading(3, 1234, slot);
    Udp_Internal_SeriaNet_Response_Timeout();
    const auto s = sent();
    ASSERT_EQ(s.size(), 4u);
    for (const auto &f : s) {
        EXPECT_EQ(0, std::memcmp(f.dest_ip, kPc, 4));
        EXPECT_EQ(f.dest_port, 4600);
    }
    EXPECT_EQ(sent_bytes(s[0]), frame(0x71, frame_no_of(s[0].data), [&] {
                  Bytes p = {2, 3};
                  p.insert(p.end(), data.begin(), data.begin() + 461);
                  return p;
              }()));
    EXPECT_EQ(s[0].len, 480);
    EXPECT_EQ(s[1].len, 489);
    EXPECT_EQ(bytes(s[1].data + 15, 2), (Bytes{1, 7}));
    EXPECT_EQ(bytes(s[1].data + 17, 470), data);
    EXPECT_EQ(s[2].len, 480 + 19);
    EXPECT_EQ(s[2].data[16], 0) << "an unlisted rate has code 0";
    EXPECT_EQ(sent_bytes(s[3]), frame(0x70, frame_no_of(s[3].data), {3, 3}));
    // The numbers rise by one across both kinds of frame, so uploads and the notice draw from the
    // same counter.
    for (size_t i = 1; i < s.size(); i++) EXPECT_EQ(frame_no_of(s[i].data), frame_no_of(s[i - 1].data) + 1);
    EXPECT_GE(frame_no_of(s[0].data), 0x8000);
}

TEST(SerialNetBaud, CodesAndRatesConvertBothWays) {
    const uint32_t rates[] = {9600, 14400, 19200, 38400, 56000, 57600, 115200};
    for (uint8_t c = 1; c <= 7; c++) {
        EXPECT_EQ(UDP_Conversion_Baud(c), rates[c - 1]);
        EXPECT_EQ(UDP_Baud_Conversion_Data(rates[c - 1]), c);
    }
    EXPECT_EQ(UDP_Conversion_Baud(0), 0u);
    EXPECT_EQ(UDP_Conversion_Baud(8), 0u);
    // An unknown rate gives code 0, just as an unknown code gives rate 0.
    EXPECT_EQ(UDP_Baud_Conversion_Data(512000), 0);
}

// ---------------------------------------------------------------- who may command
// Commands are taken from the server and from the LAN; from anyone else they are dropped
// without reply or change.
TEST_F(SerialNet, CommandsFromOutsideTheLanAndNotFromTheServerAreDropped) {
    struct Cmd {
        const char *name;
        Bytes f;
        // Tells whether the command took effect. The two read commands change nothing and return
        // false; for them only the reply is tested.
        std::function<bool()> changed;
    };
    const Cmd cmds[] = {
        {"0x0C", frame(0x0C, 1, {16, 0}), [] { return Register_Read_DW(Register_RoomRent_OFFSET) == 16; }},
        {"0x0F", frame(0x0F, 1, {1, 14, 2, 1, 0, 1, 0}),
         [] { return sram_dw(SRAM_DevCtrl_Batch_Addr) != SRAM_DevCtrl_Records_Addr; }},
        {"0x13", frame(0x13, 1, {0, 0x17, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}),
         [] { return Register_Read_DW(Register_SeasonStatus_OFFSET) != 0; }},
        {"0x30", frame(0x30, 1, read_req({0x44})), [] { return false; }},
        {"0x31", frame(0x31, 1, write_req({{0x18, 0x0A0A0A0A}})), [] { return Register_Read_DW(0x18) != 0; }},
        {"0x70", frame(0x70, 1, {2, 2, 7, 5, 2}), [] { return Act485_Info.baud != 9600; }},
        {"0xD9", frame(0xD9, 1, log_settings(1, 69, 1, 9, "a.bc.de.f")), [] { return SYS_Log_Switch == 1; }},
        {"0xDA", frame(0xDA, 1), [] { return false; }},
        {"0xDB", frame(0xDB, 1, {3, 4}), [] { return DevActionGlobal.DayStart == 3; }},
    };
    for (const Cmd &c : cmds) {
        SCOPED_TRACE(c.name);
        // The outside address goes first. State is reset for each sender, so a change is the work
        // of that sender's frame alone.
        for (const uint8_t *from : {kFar, kPc, kServer}) {
            reg_dw(Register_RoomRent_OFFSET, 2);
            reg_dw(Register_SeasonStatus_OFFSET, 0);
            reg_dw(0x18, 0);
            // Empties the batch. These frames are not executed here, so a stored record would
            // otherwise still be there for the next sender.
            put_sram_dw(SRAM_DevCtrl_Batch_Addr, SRAM_DevCtrl_Records_Addr);
            Act485_Info.baud = 9600;
            SYS_Log_Switch = 0x7F;
            DevActionGlobal.DayStart = 0;
            hb_net_sent_clear();
            deliver(c.f, from, 4700);
            // Compares pointers, which works because the loop runs over the address arrays
            // themselves.
            const bool far = from == kFar;
            EXPECT_EQ(sent().empty(), far) << int(from[0]);
            if (far) EXPECT_FALSE(c.changed());
            else if (c.f[8] != 0x30 && c.f[8] != 0xDA) EXPECT_TRUE(c.changed()) << int(from[0]);
        }
    }
}

} // namespace
