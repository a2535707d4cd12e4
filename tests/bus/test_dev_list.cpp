// The device list in the SPI SRAM: where appends land, the capacity of the area, the two
// lookups, the device-state list, the communication history, the online convention and the
// device-fault ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board/checksum.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board_fixture.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "net/room_state.h"

namespace {

// Slot n begins at 0x100 + n * 0x200 however short its record is, and the addresses expected below
// are worked out that way. No record can lie at 0, which leaves 0 free as the lookups' answer for
// not found.
constexpr uint32_t START = 0x100;
constexpr uint32_t SLOT = 512;

// The whole header is zeroed first, so that the fields not set here go into the stored and
// checksummed record as 0 and not as stack contents.
Device_Public_Information_G header(uint8_t type, uint8_t addr, uint8_t port) {
    Device_Public_Information_G h;
    std::memset(&h, 0, sizeof h);
    h.type = type;
    h.addr = addr;
    h.port = port;
    h.baud = 9600;
    h.wait_time = 50;
    return h;
}

// The arguments follow the order of the lists in the area. The lists lie back to back, so each
// word is the end of one list and the place where the next one begins.
void set_end_words(uint32_t bus, uint32_t poll, uint32_t active, uint32_t local) {
    put_sram_dw(SRAM_BUS_Device_List_Addr, bus);
    put_sram_dw(SRAM_POLL_Device_List_Addr, poll);
    put_sram_dw(SRAM_ACTIVE_Device_List_Addr, active);
    put_sram_dw(SRAM_NORMAL_Device_List_Addr, local);
}

class DevList : public BoardTest {
protected:
    // The base set-up comes first, since the end words go into the board's memory. Four equal
    // words at 0x100 stand for four empty lists. Debug output is switched on because several tests
    // search its text.
    void SetUp() override {
        BoardTest::SetUp();
        KZR_Bus_Ports_Clear();
        USART_INIT(USART_1, 512000);
        Dbg_Switch = 0xFF;
        set_end_words(START, START, START, START);
    }
    // Dbg_Switch is a global and would otherwise keep its value for any test that runs later in
    // the same process.
    void TearDown() override { Dbg_Switch = 0; }
    // Lets 20 ms of board time pass before reading, so that messages still being sent are in the
    // text. Some tests also call it just before the step they check and ignore the result, to keep
    // earlier messages apart.
    std::string debug_text() {
        hb_spend(20 * MS);
        return pc_link_text();
    }
};

// The POLL end word is used only if it lies between the BUS end and the limit of the area;
// otherwise the record goes to the BUS end. With a BUS end of 0x500, a POLL end of 0x900 is taken
// as it is, while 0x100 and 0xA000 both lead to 0x500.
TEST_F(DevList, PollAppendLandsOnItsFloorOrItsOwnEnd) {
    struct Case {
        uint32_t bus_end, poll_end, slot, bus_end_after;
    } cases[] = {
        {START, START, START, START},                   // empty BUS list: the POLL list starts at 0x100
        {0x500, START, 0x500, 0x500},                   // POLL end below the BUS end, as right after start
        {0x500, 0x900, 0x900, 0x500},                   // a POLL list under way
        {0x500, 0xA000, 0x500, 0x500},                  // POLL end past the area
        {0xDEADBEEF, 0x12345678, START, START},         // both out of range: BUS end written as empty
    };
    for (const Case &c : cases) {
        set_end_words(c.bus_end, c.poll_end, START, START);
        Device_Public_Information_G h = header(DEV_RS485_SWT, 7, Polling_Port);
        const uint8_t priv[3] = {1, 2, 3};
        ASSERT_EQ(Add_POLL_Device_To_List2(&h, priv, sizeof priv), 1);
        // The end moves by a whole slot although the record fills only 53 bytes of it: an append
        // at 0x500 leaves 0x700.
        EXPECT_EQ(sram_dw(SRAM_POLL_Device_List_Addr), c.slot + SLOT) << std::hex << c.bus_end << " " << c.poll_end;
        EXPECT_EQ(sram_dw(SRAM_BUS_Device_List_Addr), c.bus_end_after);
        EXPECT_EQ(hb_sram()[c.slot], DEV_RS485_SWT);
        // 50 header bytes and 3 private bytes. The private data therefore sits at offsets 50 to
        // 52, and its last byte, 3, is the one read at 52 below.
        EXPECT_EQ(sram_u16(c.slot + DEV_OFF_DATA_LEN), 53);
        EXPECT_EQ(Device_Data_Check(c.slot), 0);
        EXPECT_EQ(hb_sram()[c.slot + 52], 3);
        EXPECT_EQ(hb_sram()[c.slot + 53], 0); // the rest of the slot is zero
        EXPECT_EQ(hb_sram()[c.slot + SLOT - 1], 0);
    }
}

// Three appends take the BUS list from 0x100 to 0x700, past the 0x300 held in the later end words.
// If those words were taken as a limit, only the first record would fit.
TEST_F(DevList, BusAppendIgnoresStaleEndWordsOfLaterLists) {
    set_end_words(START, 0x300, 0x300, 0x300); // left from before a reset
    for (uint8_t i = 0; i < 3; i++) {
        Device_Public_Information_G h = header(DEV_RS485_PWM, i, Bus_port);
        ASSERT_EQ(Add_BUS_Device_To_List2(&h, nullptr, 0), 1);
    }
    EXPECT_EQ(sram_dw(SRAM_BUS_Device_List_Addr), START + 3 * SLOT);
}

TEST_F(DevList, AreaHoldsSeventyNineRecordsAndRefusesTheEightieth) {
    uint8_t *s = hb_sram();
    const uint32_t LAST_END = START + DEV_LIST_SLOTS * SLOT; // 0x9F00
    // An eightieth record would occupy 0x9F00 to 0xA0FF. The pattern covers that range and 0x200
    // bytes more, so even a partly written record shows as a changed byte.
    std::memset(s + LAST_END, 0xA5, 0x400); // the tail of the area and what follows it
    for (unsigned i = 0; i < DEV_LIST_SLOTS; i++) {
        Device_Public_Information_G h = header(DEV_Virtual_Time, uint8_t(i), Normal_Port);
        uint8_t priv[10] = {uint8_t(i)};
        ASSERT_EQ(Add_Nor_Device_To_List2(&h, priv, sizeof priv), 1) << i;
    }
    EXPECT_EQ(sram_dw(SRAM_NORMAL_Device_List_Addr), LAST_END);
    debug_text();

    Device_Public_Information_G h = header(DEV_Virtual_Time, 80, Normal_Port);
    uint8_t priv[10] = {};
    EXPECT_EQ(Add_Nor_Device_To_List2(&h, priv, sizeof priv), 0);
    EXPECT_NE(debug_text().find("device area full"), std::string::npos);
    EXPECT_EQ(sram_dw(SRAM_NORMAL_Device_List_Addr), LAST_END);
    for (uint32_t a = LAST_END; a < LAST_END + 0x400; a++) ASSERT_EQ(s[a], 0xA5) << std::hex << a;
    EXPECT_EQ(s[START + 1], 0); // the first record is untouched
    EXPECT_EQ(Device_Data_Check(START), 0);

    // A bus creation finds no room either and counts nothing.
    set_end_words(START, LAST_END, LAST_END, LAST_END);
    // The BUS list is empty here, but the POLL end stands at 0x9F00, so an ACTIVE record has its
    // floor where no whole slot is left.
    Device_Public_Information_G a = header(DEV_RS485_SWT, 3, Active_Port);
    EXPECT_EQ(KZR_Bus_Device_Create(&a, priv, sizeof priv), 0u);
    EXPECT_EQ(Act485_Info.device_num, 0);
}

TEST_F(DevList, CreationCountsOnlyStoredRecords) {
    uint8_t priv[4] = {};
    Device_Public_Information_G b = header(DEV_RS485_PWM, 1, Bus_port);
    EXPECT_EQ(KZR_Bus_Device_Create(&b, priv, sizeof priv), START);
    // Puts the POLL end on the BUS end, 0x300, so that the POLL list opens directly behind the one
    // BUS record.
    put_sram_dw(SRAM_POLL_Device_List_Addr, START + SLOT);
    Device_Public_Information_G p = header(DEV_RS485_SWT, 2, Polling_Port);
    EXPECT_EQ(KZR_Bus_Device_Create(&p, priv, sizeof priv), START + SLOT);
    Device_Public_Information_G big = header(DEV_RS485_SWT, 3, Polling_Port);
    // The array holds only 4 bytes, so the length has to be refused before any private data is
    // copied from it.
    EXPECT_EQ(KZR_Bus_Device_Create(&big, priv, DEV_PRIVATE_MAX + 1), 0u);
    Device_Public_Information_G local = header(DEV_Virtual_Time, 1, Normal_Port);
    // A local record belongs to no bus port. It is stored through Add_Nor_Device_To_List2, and
    // this function answers 0 for it.
    EXPECT_EQ(KZR_Bus_Device_Create(&local, priv, sizeof priv), 0u);
    EXPECT_EQ(BUS485_Info.device_num, 1);
    EXPECT_EQ(Poll485_Info.device_num, 1);
    EXPECT_EQ(Act485_Info.device_num, 0);
}

// Both records carry the same type and address, so the returned address tells which one was
// accepted. The two ordinary lookups go on from the damaged record at 0x100 to the good one at
// 0x300; the build lookup takes the first match as it stands.
TEST_F(DevList, LookupPassesOverACorruptRecordWhileTheBuildLookupDoesNot) {
    uint8_t priv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Device_Public_Information_G h1 = header(DEV_RS485_SWT, 0x21, Active_Port);
    Device_Public_Information_G h2 = header(DEV_RS485_SWT, 0x21, Active_Port);
    const uint32_t first = KZR_Bus_Device_Create(&h1, priv, sizeof priv);
    const uint32_t second = KZR_Bus_Device_Create(&h2, priv, sizeof priv);
    // The local end word bounds the search. Left at 0x100 it would give an empty range, so it is
    // brought to the ACTIVE end, 0x500, behind both records.
    put_sram_dw(SRAM_NORMAL_Device_List_Addr, sram_dw(SRAM_ACTIVE_Device_List_Addr));
    hb_sram()[first + 55] ^= 0x10; // a bit of private data lost

    EXPECT_EQ(Find_AllDevice_List_Information(DEV_RS485_SWT, 0x21), second);
    EXPECT_EQ(Find_Device_List_Information(DEV_RS485_SWT, 0x21), second);
    EXPECT_EQ(Find_AllDevice_List_Information2(Active_Port, DEV_RS485_SWT, 0x21), first);
    EXPECT_EQ(Find_AllDevice_List_Information(DEV_RS485_SWT, 0x22), 0u);
    // An out-of-range local end word bounds the lookup by the whole area.
    put_sram_dw(SRAM_NORMAL_Device_List_Addr, 0xFFFFFFFF);
    EXPECT_EQ(Find_AllDevice_List_Information(DEV_RS485_SWT, 0x21), second);
    // The build lookup starts at the port's own list: none on the POLL side of the BUS list.
    EXPECT_EQ(Find_AllDevice_List_Information2(Bus_port, DEV_RS485_SWT, 0x21), first);
}

// The count is (end - 0x100) / 512, so 0x700 gives 3. An end word outside the area gives the full
// 79 slots; 0xA000 is just 0x100 above the last valid end.
TEST_F(DevList, NumberOfBusDevicesFallsBackOnAnOutOfRangeEndWord) {
    struct Case {
        uint32_t active_end;
        uint8_t n;
    } cases[] = {{START, 0}, {START + 3 * SLOT, 3}, {0, 79}, {0xFFFFFFFF, 79}, {0x0A000, 79}};
    for (const Case &c : cases) {
        put_sram_dw(SRAM_ACTIVE_Device_List_Addr, c.active_end);
        EXPECT_EQ(Find_The_Number_Of_Device_In_The_List(), c.n) << std::hex << c.active_end;
    }
}

TEST_F(DevList, DeviceStateListGivesZeroForFamiliesWithoutReaderAndStopsAtAnInvalidRecord) {
    uint8_t priv[4] = {};
    Device_Public_Information_G dimmer = header(DEV_RS485_PWM, 9, Bus_port);
    Device_Public_Information_G relay = header(Dev_Host_HVout, 4, Bus_port);
    Device_Public_Information_G third = header(DEV_RS485_PWM, 10, Bus_port);
    KZR_Bus_Device_Create(&dimmer, priv, sizeof priv);
    KZR_Bus_Device_Create(&relay, priv, sizeof priv);
    const uint32_t bad = KZR_Bus_Device_Create(&third, priv, sizeof priv);
    // The state list runs up to the ACTIVE end, so both later end words are moved behind the three
    // BUS records, to 0x700.
    put_sram_dw(SRAM_POLL_Device_List_Addr, START + 3 * SLOT);
    put_sram_dw(SRAM_ACTIVE_Device_List_Addr, START + 3 * SLOT);

    // Each entry takes three bytes, type, address and state, so this is room for the 4 entries
    // asked for. The 0xEE filling shows how far the list was written.
    uint8_t items[12];
    std::memset(items, 0xEE, sizeof items);
    EXPECT_EQ(Gets_the_state_of_all_devices(items, 4), 0);
    const uint8_t want[9] = {DEV_RS485_PWM, 9, 0, Dev_Host_HVout, 4, 0, DEV_RS485_PWM, 10, 0};
    EXPECT_EQ(std::memcmp(items, want, 9), 0);
    EXPECT_EQ(items[9], 0xEE); // the list ends at the ACTIVE end

    // One flipped header bit makes the third record invalid. The call then returns 0xF0, keeps the
    // two entries already written and writes nothing for the third.
    hb_sram()[bad + 3] ^= 1;
    std::memset(items, 0xEE, sizeof items);
    EXPECT_EQ(Gets_the_state_of_all_devices(items, 4), 0xF0);
    EXPECT_EQ(std::memcmp(items, want, 6), 0);
    EXPECT_EQ(items[6], 0xEE);
}

// A window holds 240 sends with one bit each, 30 bytes in all. Send n clears bit n - 1 and a good
// reply sets it. Send 241 becomes send 1 again and clears only bit 0 of the first byte, 0xFF to
// 0xFE, so older results stay until their bit comes round.
TEST(CommRecord, TheTwoHundredFortyFirstSendRestartsTheWindow) {
    KZR_COMM_RECORD_G c;
    std::memset(&c, 0, sizeof c);
    for (int i = 0; i < 240; i++) {
        KZR_Communication_Record(&c, KZR_COMM_OPT_SEND, 0);
        KZR_Communication_Record(&c, KZR_COMM_OPT_REPLY, 1);
    }
    EXPECT_EQ(c.num, 240);
    EXPECT_EQ(c.record[0], 0xFF);
    EXPECT_EQ(c.record[29], 0xFF);
    KZR_Communication_Record(&c, KZR_COMM_OPT_SEND, 0);
    EXPECT_EQ(c.full_flag, 1);
    EXPECT_EQ(c.num, 1);
    EXPECT_EQ(c.record[0], 0xFE); // bit 0 cleared for the new send 1
    EXPECT_EQ(c.continue_fail_num, 1);
    KZR_Communication_Record(&c, KZR_COMM_OPT_REPLY, 0); // not a good reply: nothing
    EXPECT_EQ(c.continue_fail_num, 1);
    KZR_Communication_Record(&c, KZR_COMM_OPT_REPLY, 1);
    EXPECT_EQ(c.record[0], 0xFF);
    EXPECT_EQ(c.continue_fail_num, 0);
}

TEST(CommRecord, AReplyBeforeAnySendMarksNoBit) {
    // Packing puts the guard byte directly in front of the record, where a write one byte too low
    // would land. With num 0 the bit to mark would be number -1; with 241 it would be 240, past
    // the window.
    struct __attribute__((packed)) Guarded {
        uint8_t before;
        KZR_COMM_RECORD_G c;
    } g;
    for (uint8_t num : {uint8_t(0), uint8_t(241), uint8_t(255)}) {
        std::memset(&g, 0, sizeof g);
        g.c.num = num;
        g.c.continue_fail_num = 3;
        KZR_Communication_Record(&g.c, KZR_COMM_OPT_REPLY, 1);
        EXPECT_EQ(g.before, 0) << int(num);
        for (uint8_t b : g.c.record) EXPECT_EQ(b, 0) << int(num);
        // The failure count is cleared even when there is no bit to mark, since the reply alone
        // shows that the device answers.
        EXPECT_EQ(g.c.continue_fail_num, 0);
    }
}

// ---------------------------------------------------------------- online convention

class OnlineConvention : public DevList {};

// A send tests the counter before raising it. With the threshold of 4 passed here, sends 1 to 4
// take it from 0 to 4, and the fifth finds 4 and sets the device offline.
TEST_F(OnlineConvention, OfflineFromTheSendThatFindsTheCounterAtTheThresholdLoggedOnce) {
    DevFault_Ring_Reset();
    KZR_COMM_RECORD_G c;
    std::memset(&c, 0, sizeof c);
    Dev_Online_Track t{0, 0, 0};
    const uint32_t log0 = Get_Log_Current_Address();
    for (int send = 1; send <= 4; send++) KZR_Dev_Offline_Note_Send(DEV_RS485_PWM, 5, 4, &c, &t);
    EXPECT_EQ(t.offline, 0);
    EXPECT_EQ(t.send_cnt, 4);
    debug_text();
    KZR_Dev_Offline_Note_Send(DEV_RS485_PWM, 5, 4, &c, &t); // the fifth unanswered send
    KZR_Dev_Offline_Note_Send(DEV_RS485_PWM, 5, 4, &c, &t);
    EXPECT_EQ(t.offline, 1);
    EXPECT_EQ(t.offline_last, 1);
    // Sends are still entered in the history while the device is offline.
    EXPECT_EQ(c.num, 6);
    std::string text = debug_text();
    // The first and the last match are at the same place, so the sixth send printed no second
    // message.
    EXPECT_EQ(text.find("Offline"), text.rfind("Offline")) << text;
    EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), SRAM_DevFault_Start_Addr + 6);
    const uint8_t *s = hb_sram();
    // A fault record is six bytes: type, address, two zero bytes, the kind of fault and the state,
    // 1 for offline and 0 for online.
    const uint8_t offline[6] = {DEV_RS485_PWM, 5, 0, 0, In_ErrFun_LineState, 1};
    EXPECT_EQ(std::memcmp(s + SRAM_DevFault_Start_Addr, offline, 6), 0);
    const uint32_t log1 = Get_Log_Current_Address();
    EXPECT_GT(log1, log0);

    KZR_Dev_Online_Note_Reply(DEV_RS485_PWM, 5, &c, &t);
    KZR_Dev_Online_Note_Reply(DEV_RS485_PWM, 5, &c, &t);
    EXPECT_EQ(t.offline, 0);
    // The counter starts again from 0, so a later offline needs a full new run of unanswered
    // sends.
    EXPECT_EQ(t.send_cnt, 0);
    EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), SRAM_DevFault_Start_Addr + 12);
    // The online record takes offsets 6 to 11, and its state is the last byte.
    EXPECT_EQ(s[SRAM_DevFault_Start_Addr + 11], 0);
    EXPECT_EQ(c.record[0] & (1u << 5), 1u << 5); // the latest send, number 6, answered
    const uint32_t log2 = Get_Log_Current_Address();
    EXPECT_GT(log2, log1);
    // One online record; the second reply logs nothing more.
    KZR_Dev_Online_Note_Reply(DEV_RS485_PWM, 5, &c, &t);
    EXPECT_EQ(Get_Log_Current_Address(), log2);
}

// ---------------------------------------------------------------- fault ring

class FaultRing : public DevList {
protected:
    // The arguments are the write, read and in-flight pointers; the in-flight one is kept in the
    // Ackaddr word.
    void pointers(uint32_t w, uint32_t r, uint32_t f) {
        put_sram_dw(SRAM_DevFault_Writeaddr, w);
        put_sram_dw(SRAM_DevFault_Readaddr, r);
        put_sram_dw(SRAM_DevFault_Ackaddr, f);
    }
    static constexpr uint32_t S = SRAM_DevFault_Start_Addr;
    // One past the last byte of the ring. The write pointer may rest here, and the next record
    // then starts at S.
    static constexpr uint32_t WRAP = SRAM_DevFault_Wrap_Addr;
};

TEST_F(FaultRing, RecordSplitsAtTheWrapPoint) {
    const uint8_t *s = hb_sram();
    // Three bytes before the wrap point: three there, three at the ring start.
    pointers(WRAP - 3, S, S);
    Write_Device_Fault_State(DEV_RS485_SWT, 0x12, In_ErrFun_LineState, 1);
    EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), S + 3);
    const uint8_t rec[6] = {DEV_RS485_SWT, 0x12, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(s + WRAP - 3, rec, 3), 0);
    EXPECT_EQ(std::memcmp(s + S, rec + 3, 3), 0);

    // Six bytes before: it fits exactly, the pointer rests on the wrap point, and the next
    // record goes wholly to the ring start.
    pointers(WRAP - 6, WRAP - 12, WRAP - 12);
    Write_Device_Fault_State(DEV_RS485_SWT, 0x13, In_ErrFun_LineState, 0);
    EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), WRAP);
    EXPECT_EQ(s[WRAP - 5], 0x13);
    Write_Device_Fault_State(DEV_RS485_SWT, 0x14, In_ErrFun_LineState, 0);
    EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), S + 6);
    EXPECT_EQ(s[S + 1], 0x14);
}

// The ring takes 509 records of 6 bytes, 3054 in all. When the last of them brings the write
// pointer to the wrap point while the read pointer is still at S, no gap is left, so the read
// pointer gives up one record and 508 remain.
TEST_F(FaultRing, FullRingLosesOnlyTheOldestRecord) {
    struct Case {
        // At 0 the in-flight pointer marks the very record being dropped and has to move with it.
        // At 60 it is ten records further on, so the drop does not reach it.
        uint32_t in_flight; // relative to the ring start
        bool moves;         // the in-flight pointer goes with the read pointer
    } cases[] = {{0, true}, {60, false}};
    for (const Case &c : cases) {
        pointers(S, S, S + c.in_flight);
        // The address is the low byte of i and repeats after 256 records, but the first two
        // records still carry 0 and 1.
        for (unsigned i = 0; i < DEVFAULT_RING_BYTES / 6 - 1; i++) Write_Device_Fault_State(1, uint8_t(i), 1, 1);
        EXPECT_EQ(sram_dw(SRAM_DevFault_Readaddr), S);
        debug_text();
        Write_Device_Fault_State(1, 0xEE, 1, 1); // the 509th record fills the ring
        EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), WRAP);
        EXPECT_EQ(sram_dw(SRAM_DevFault_Readaddr), S + 6);
        EXPECT_EQ(sram_dw(SRAM_DevFault_Ackaddr), c.moves ? S + 6 : S + c.in_flight);
        EXPECT_NE(debug_text().find("oldest record dropped"), std::string::npos);
        // 508 records wait: the second written is now the oldest, the newest is last.
        EXPECT_EQ(hb_sram()[S + 6 + 1], 1);
        EXPECT_EQ(hb_sram()[WRAP - 5], 0xEE);
    }
}

TEST_F(FaultRing, PointerOutOfRangeRestartsTheRing) {
    // The nearest values outside each end, and 0. The wrap point itself is a valid position and is
    // not among them.
    for (uint32_t bad : {S - 1, WRAP + 1, 0u}) {
        pointers(bad, S + 60, S + 60);
        Write_Device_Fault_State(7, 7, 1, 0);
        EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), S + 6);
        EXPECT_EQ(sram_dw(SRAM_DevFault_Readaddr), S);
        EXPECT_EQ(sram_dw(SRAM_DevFault_Ackaddr), S);
        // A bad read pointer discards a good write pointer too: the record goes to S and the write
        // pointer ends at S + 6, not S + 66.
        pointers(S + 60, bad, S);
        Write_Device_Fault_State(7, 7, 1, 0);
        EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), S + 6);
    }
}

TEST(BusFrame, ChecksumSealedAndCheckedAtItsPosition) {
    uint8_t f[8] = {0, 3, 0x03, 5, 8, 0, 0x20, 7};
    KZR_Bus_Frame_Seal(f, sizeof f, PKT_CHKSUM);
    EXPECT_EQ(CheckSum(f, sizeof f), 0); // the whole frame sums to 0xFF
    EXPECT_EQ(KZR_Bus_Frame_Check(f, sizeof f, PKT_CHKSUM), 1);
    // The last byte goes from 7 to 6, so the frame sums to 0xFE and is refused.
    f[7] ^= 1;
    EXPECT_EQ(KZR_Bus_Frame_Check(f, sizeof f, PKT_CHKSUM), 0);
    EXPECT_EQ(KZR_Bus_Frame_Check(f, 5, PKT_CHKSUM), 0); // the checksum lies past the frame
    uint8_t g[9] = {0, 1, 0x01, 1, 9, 0, 0, 0x30, 1};
    KZR_Bus_Frame_Seal(g, sizeof g, PKT2_CHKSUM);
    EXPECT_EQ(KZR_Bus_Frame_Check(g, sizeof g, PKT2_CHKSUM), 1);
}

} // namespace
