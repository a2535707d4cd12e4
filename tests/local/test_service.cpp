// The service device: the interlocks of its controls, the change detector's events and
// room-state records, the first power-on and power-only events, the sleep service, room
// power at creation by reset reason, the packing into the room-state word and the
// power-change cells, and the access routines with and without the device.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/snapshot.h"
#include "board/spi_sram.h"
#include "io_fixture.h"
#include "local/service.h"
#include "logic/dev_action.h"
#include "port_run.h"
#include "startup.h"

namespace {

// Starts the board without a service device; each test calls create itself, since the reset reason
// and address matter at creation. The members are public because the case tables reach them
// through a Service reference, which C++ does not allow for protected members of a base class.
class Service : public BoardTest {
public:
    uint32_t rec = 0;
    void SetUp() override {
        BoardTest::SetUp();
        Dbg_Switch = 0;
        Ports_Start(0xFFFFFFFFu - 20000, 100);
        Udp_RoomState_Ring_Reset();
        LOG_Pointers_Reset();
    }
    void create(uint8_t addr = 0, uint32_t reason = RESET_REASON_POWER_ON) {
        // Has to be in memory before the creation, which reads the reset reason to choose the room
        // power's first state.
        SRAM_Write_DW(reason, SRAM_Reset_Reason_Addr);
        Ports_List_Begin(0);
        LOGICFILE_DEVICE_INFO d = io_decl(Dev_Host_Service, addr, Normal_Port, 1);
        KZR_Nor_Dev_Service_For_Logic_Init(&d, nullptr, 0);
        rec = Find_AllDevice_List_Information(Dev_Host_Service, addr);
        ASSERT_NE(rec, 0u);
    }
    NOR_SERVICE_INFO svc() const {
        Device_Public_Information_G h;
        NOR_SERVICE_INFO p;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
        return p;
    }
    // Writes the whole private part back, so f should change fields only and not call ctrl or run
    // a pass, whose results would be overwritten.
    void edit(const std::function<void(NOR_SERVICE_INFO &)> &f) {
        Device_Public_Information_G h;
        NOR_SERVICE_INFO p;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
        f(p);
        Dev_Record_Write(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    }
    void ctrl(uint16_t loop, uint16_t c) { TQM_Service_Control_State(0, 0, rec, loop, c); }
    uint8_t state(uint8_t loop) const { return svc().DevServiceState[loop]; }
    // The condition fields read through this helper are three bits wide; pos is the lowest bit.
    uint8_t field(unsigned pos) const { return U64Cond_Get(DevActionGlobal.DevActionU64Cond, pos, 3); }
    // The pass right after creation settles the sleep service; its record is dropped here.
    void settle() {
        Dev_Service_Dis(rec);
        Udp_RoomState_Ring_Reset();
        // The event flags go too, so that a later check of DevChangeFlag sees only what the test
        // itself caused.
        edit([](NOR_SERVICE_INFO &p) { std::memset(p.DevChangeFlag, 0, sizeof p.DevChangeFlag); });
    }
};

std::vector<std::string> texts() {
    std::vector<std::string> out;
    // The first byte of a log record is not part of the text, so the string starts behind it and a
    // record without more than that byte is left out.
    for (const std::vector<uint8_t> &r : log_records(LogType_TEXT))
        if (r.size() > 1) out.emplace_back(reinterpret_cast<const char *>(r.data() + 1), r.size() - 1);
    return out;
}

} // namespace

TEST_F(Service, ControlsKeepTheirInterlocks) {
    struct Case {
        const char *name;
        std::function<void(Service &)> before;
        uint16_t loop, ctrl;
        std::vector<std::pair<uint8_t, uint8_t>> states; // (loop, state) afterwards
    };
    // States are 1 for on and 2 for off. The two interlocks differ: loops 1 and 2 only switch each
    // other off, so switching loop 1 off leaves loop 2 off, while loop 13 follows loop 23 inverted
    // in both directions. Loop 13 is on after creation, which is why a plain 1 to it changes
    // nothing.
    const Case cases[] = {
        {"do not disturb on switches make-up room off", [](Service &s) { s.ctrl(2, 1); }, 1, 1, {{1, 1}, {2, 2}}},
        {"make-up room on switches do not disturb off", [](Service &s) { s.ctrl(1, 1); }, 2, 1, {{1, 2}, {2, 1}}},
        {"do not disturb off leaves make-up room", [](Service &s) { s.ctrl(1, 1); }, 1, 2, {{1, 2}, {2, 2}}},
        {"loop 23 on switches loop 13 off", nullptr, 23, 1, {{23, 1}, {13, 2}}},
        {"loop 23 off switches loop 13 on", [](Service &s) { s.ctrl(23, 1); }, 23, 2, {{23, 2}, {13, 1}}},
        {"a control equal to the state changes nothing", nullptr, 13, 1, {{13, 1}}},
        {"a value byte makes no control", nullptr, 5, 0x0101, {{5, 2}}},
        {"first power-on is loop 0's only", nullptr, 5, 3, {{5, 2}}},
        {"5 is no control", nullptr, 5, 5, {{5, 2}}},
        {"loop 64 is out of range", nullptr, 64, 1, {}},
        {"a plain loop", nullptr, 40, 1, {{40, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new board and a new device, so no state carries over. SetUp has to run
        // again by hand, because the test framework calls it only once per test.
        ASSERT_TRUE(board_with_memories());
        SetUp();
        create();
        // A nullptr in the table makes an empty function, which tests false; such a case starts
        // from the states at creation.
        if (c.before) c.before(*this);
        ctrl(c.loop, c.ctrl);
        for (auto [loop, st] : c.states) EXPECT_EQ(state(loop), st) << int(loop);
    }
}

TEST_F(Service, RoomPowerOnMarksTheCardAndLogsTheChange) {
    create();
    ctrl(0, 1);
    EXPECT_EQ(state(0), 1);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 1);
    // Cleared by hand to show that switching the room power off does not set it again.
    DevActionGlobal.CardInFlag = 0;
    ctrl(0, 2);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"DevService:loop:0,start:1", "DevService:loop:0,start:2"}));
    static int writes;
    // The counter is static, as the lambda cannot capture, and so keeps its value if the test is
    // repeated in one run; hence the reset here.
    writes = 0;
    hb_sram_set_write_watch([](uint32_t, void *) { writes++; }, nullptr);
    ctrl(0, 2);
    hb_sram_set_write_watch(nullptr, nullptr);
    EXPECT_EQ(writes, 0) << "the same state again: no write";
}

TEST_F(Service, SleepServiceGoesIntoNightRiseAndIsUndoneOutsideSleepMode) {
    create();
    // Sets the night flag in the condition word first; with it, switching loop 15 on moves the
    // night state to NightModeStart at once, before any pass.
    DevActionGlobal.DevActionU64Cond = U64Cond_Set(0, U64COND_NeightFlag_POS, U64COND_NeightFlag_WIDTH, 1);
    ctrl(15, 1);
    EXPECT_EQ(U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_NeightState_POS, U64COND_NeightState_WIDTH),
              NightModeStart);
    // Sleep mode is off: the next pass puts the sleep service back off, and the change from
    // its never-set state is raised and reported.
    Dev_Service_Dis(rec);
    EXPECT_EQ(state(15), 2);
    EXPECT_EQ(svc().DevChangeFlag[15], 2);
    // A record holds type, address, loop counted from 1 and the new state, so loop 15 appears as
    // 16.
    EXPECT_EQ(room_state_records(), (std::vector<Io_Record6>{{Dev_Host_Service, 0, 16, 2}}));
    EXPECT_EQ(DevActionGlobal.Service_16, 2);
    // Once it was off, switching it on is undone before the detector compares: nothing to
    // raise.
    ctrl(15, 1);
    // On and off again before the comparison: the state 2 equals the last state 2, so the count of
    // records stays at one.
    Dev_Service_Dis(rec);
    EXPECT_EQ(state(15), 2);
    EXPECT_EQ(room_state_records().size(), 1u);

    DevActionGlobal.SleepMode_State = 1;
    // An empty word has no night flag, so the same control leaves the night state at 0 further
    // down.
    DevActionGlobal.DevActionU64Cond = 0; // no sleep action in the table: no night rise
    ctrl(15, 1);
    Dev_Service_Dis(rec);
    EXPECT_EQ(state(15), 1);
    EXPECT_EQ(svc().DevChangeFlag[15], 1);
    EXPECT_EQ(DevActionGlobal.Service_16, 1);
    EXPECT_EQ(U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_NeightState_POS, U64COND_NeightState_WIDTH), 0);
    // Sleep mode ends: the service goes off with its event.
    DevActionGlobal.SleepMode_State = 0;
    Dev_Service_Dis(rec);
    EXPECT_EQ(state(15), 2);
    EXPECT_EQ(svc().DevChangeFlag[15], 2);
    EXPECT_EQ(room_state_records().back(), (Io_Record6{Dev_Host_Service, 0, 16, 2}));
}

TEST_F(Service, ChangeDetectorQueuesOneRecordAndRaisesOneEventPerChangedLoop) {
    create();
    // The first pass: the sleep service settles off.
    Dev_Service_Dis(rec);
    EXPECT_EQ(room_state_records(), (std::vector<Io_Record6>{{Dev_Host_Service, 0, 16, 2}}));
    settle();
    ctrl(2, 1);
    Dev_Service_Dis(rec);
    // Drops the record of loop 2 going on. Its event stays pending in DevChangeFlag and is
    // replaced by the switch-off that follows.
    Udp_RoomState_Ring_Reset();
    // Do not disturb on while make-up room is on: loop 2 on, loop 3 off (1-based).
    ctrl(1, 1);
    Dev_Service_Dis(rec);
    // One control gives two records, in loop order, because the interlock changed loop 2 as well.
    EXPECT_EQ(room_state_records(),
              (std::vector<Io_Record6>{{Dev_Host_Service, 0, 2, 1}, {Dev_Host_Service, 0, 3, 2}}));
    EXPECT_EQ(field(U64COND_DndState_POS), 1);
    EXPECT_EQ(field(U64COND_CleanState_POS), 2);
    // Asking for the wrong type answers 0 and must leave the event pending, or the next line could
    // not take it.
    EXPECT_EQ(Dev_Service_InType_Get(rec, 1, 2), 0);
    EXPECT_EQ(Dev_Service_InType_Get(rec, 1, 1), 1);
    EXPECT_EQ(Dev_Service_InType_Get(rec, 1, 1), 0) << "consumed";
    EXPECT_EQ(Dev_Service_InType_Get(rec, 2, 2), 1);
    EXPECT_EQ(Dev_Service_InType_Get(rec, 64, 0), 0);
    // Nothing changed: nothing queued.
    Dev_Service_Dis(rec);
    EXPECT_EQ(room_state_records().size(), 2u);
}

TEST_F(Service, RentStateMakesTheNextPowerOnTheFirstAndPowerOnlyRaisesItsOwnEvent) {
    create();
    settle();
    EXPECT_EQ(ServiceInfo_Set_RoomState(2), 0);
    EXPECT_EQ(svc().is_first_power_on, 1);
    Dev_Service_Dis(rec);
    // Rent state 2 selects loop 25, which is 26 in the records. The three loops going off are
    // reported too, as they had not been in state 2 before.
    EXPECT_EQ(room_state_records(), (std::vector<Io_Record6>{{4, 0, 25, 2}, {4, 0, 26, 1}, {4, 0, 27, 2}, {4, 0, 28, 2}}));
    Udp_RoomState_Ring_Reset();
    ctrl(0, 1);
    Dev_Service_Dis(rec);
    // The pending mark turns the event into 3 and is used up by the same pass, while the record
    // sent out still says plain on, 1.
    EXPECT_EQ(svc().DevChangeFlag[0], 3);
    EXPECT_EQ(svc().is_first_power_on, 0);
    EXPECT_EQ(room_state_records(), (std::vector<Io_Record6>{{4, 0, 1, 1}}));
    ctrl(0, 2);
    Dev_Service_Dis(rec);
    ctrl(0, 1);
    Dev_Service_Dis(rec);
    EXPECT_EQ(svc().DevChangeFlag[0], 1) << "the next power-on is a plain one";

    // Power only, without a pending first power-on: its event at once, the room power in
    // the word, and nothing queued.
    ctrl(0, 2);
    Dev_Service_Dis(rec);
    Udp_RoomState_Ring_Reset();
    DevActionGlobal.CardInFlag = 0;
    const uint32_t stamp = sram_dw(SRAM_PowerChange_Stamp_Addr(0));
    ctrl(0, 4);
    // Checked before the pass: control 4 raises its event itself and packs the room power into the
    // word. The pass that follows finds no difference, so it queues nothing and leaves the stamp
    // alone.
    EXPECT_EQ(svc().DevChangeFlag[0], 4);
    EXPECT_EQ(field(U64COND_EleState_POS), 1);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 1);
    Dev_Service_Dis(rec);
    EXPECT_TRUE(room_state_records().empty());
    EXPECT_EQ(sram_dw(SRAM_PowerChange_Stamp_Addr(0)), stamp);

    // Power only with a pending first power-on: the detector raises the first power-on.
    ctrl(0, 2);
    Dev_Service_Dis(rec);
    // Control 3 only sets the mark again, which the earlier power-on had used up. With it pending,
    // control 4 leaves the event to the pass, which raises 3 instead of 4.
    ctrl(0, 3);
    EXPECT_EQ(svc().is_first_power_on, 1);
    ctrl(0, 4);
    Dev_Service_Dis(rec);
    EXPECT_EQ(svc().DevChangeFlag[0], 3);
}

TEST_F(Service, RoomPowerAtCreationFollowsTheSnapshotOnlyAfterAResetThatKeepsIt) {
    for (uint32_t reason = 1; reason <= 7; reason++) {
        for (bool valid : {true, false}) {
            SCOPED_TRACE(std::to_string(reason) + (valid ? " valid" : " invalid"));
            ASSERT_TRUE(board_with_memories());
            SetUp();
            // Set after SetUp and before create, since the creation is what looks at the
            // snapshot's mark and its last room power.
            DevActionGlobal.sram_save_flag = valid ? SNAPSHOT_MAGIC : 0;
            DevActionGlobal.Last_EleState = 1;
            const uint32_t t0 = SysTick_1ms;
            create(0, reason);
            // Only reasons 1, 3 and 5 together with a valid mark bring back the stored 1; each of
            // the other combinations starts with the room power off, 2.
            const bool kept = valid && (reason == 1 || reason == 3 || reason == 5);
            const uint8_t power = kept ? 1 : 2;
            EXPECT_EQ(state(0), power);
            // State, last state and both power cells start out equal, so the first pass has no
            // room-power change to report.
            EXPECT_EQ(svc().DevServiceStateLast[0], power);
            EXPECT_EQ(hb_sram()[SRAM_PowerChange_Current_Addr(0)], power);
            EXPECT_EQ(hb_sram()[SRAM_PowerChange_Reported_Addr(0)], power);
            const uint32_t stamp = sram_dw(SRAM_PowerChange_Stamp_Addr(0));
            // Both sides are unsigned distances from t0, so the comparison means t0 <= stamp <=
            // now even if the millisecond counter wraps in between.
            EXPECT_LE(stamp - t0, SysTick_1ms - t0) << "stamped during the creation";
        }
    }
    // The other initial states.
    NOR_SERVICE_INFO p = svc();
    for (int i = 1; i <= 12; i++) EXPECT_EQ(p.DevServiceState[i], 2) << i;
    EXPECT_EQ(p.DevServiceState[13], 1);
    EXPECT_EQ(p.DevServiceState[21], 2);
    // 0 is neither on nor off: the loop has not been set yet, so its first control or forced
    // state, even off, counts as a change.
    EXPECT_EQ(p.DevServiceState[20], 0);
    EXPECT_EQ(p.DevServiceState[14], 0);
    EXPECT_EQ(p.DevServiceState[40], 0);
    EXPECT_EQ(p.ServiceLoopValidNum, 64);
}

TEST_F(Service, PackingWritesTheWordTheSleepCopyAndThePowerCells) {
    create();
    settle();
    const uint32_t stamp = sram_dw(SRAM_PowerChange_Stamp_Addr(0));
    ctrl(7, 1); // SOS
    Dev_Service_Dis(rec);
    // Loop 7 feeds two fields of the word, its own and the general warning.
    EXPECT_EQ(field(U64COND_SosState_POS), 1);
    EXPECT_EQ(field(U64COND_WarningState_POS), 1);
    EXPECT_EQ(field(U64COND_EleState_POS), 2);
    EXPECT_EQ(sram_dw(SRAM_PowerChange_Stamp_Addr(0)), stamp) << "no room-power change, no new stamp";
    // Moves the clock on, so that an old stamp left in place would fall before t1 and fail the
    // check below.
    hb_spend(20 * MS);
    const uint32_t t1 = SysTick_1ms;
    ctrl(0, 1);
    Dev_Service_Dis(rec);
    EXPECT_EQ(field(U64COND_EleState_POS), 1);
    EXPECT_EQ(hb_sram()[SRAM_PowerChange_Current_Addr(0)], 1);
    // Measured from the old stamp with unsigned arithmetic, this says the new stamp is not earlier
    // than t1, whether or not the counter wrapped.
    EXPECT_LE(t1 - stamp, sram_dw(SRAM_PowerChange_Stamp_Addr(0)) - stamp) << "stamped at the room-power change";
    EXPECT_EQ(hb_sram()[SRAM_PowerChange_Reported_Addr(0)], 2) << "the reported value is the network's";
}

TEST_F(Service, AccessRoutinesWorkOnTheDeviceOfAddressZeroOnly) {
    struct Routine {
        const char *name;
        std::function<uint8_t()> call;
    };
    uint8_t bitmap[8];
    // One bit per loop, lowest bit first: 0x03 in byte 0 is loops 0 and 1, 0x80 in byte 7 is loop
    // 63. A clear bit means off.
    const uint8_t set_all[8] = {0x03, 0, 0, 0, 0, 0, 0, 0x80};
    const Routine routines[] = {
        {"Get_ALL_Loop_State", [&] { return ServiceInfo_Get_ALL_Loop_State(bitmap); }},
        {"Set_ALL_Loop_State", [&] { return ServiceInfo_Set_ALL_Loop_State(set_all); }},
        {"Set_RoomState", [] { return ServiceInfo_Set_RoomState(1); }},
        {"Set_VirtualCard_LoopState", [] { return ServiceInfo_Set_VirtualCard_LoopState(1, 1); }},
        {"Set_first_power_on", [] { return ServiceInfo_Set_first_power_on(1); }},
    };
    // No service device, then one at another address: every routine answers 1.
    for (uint8_t addr : {uint8_t(0xFF), uint8_t(3)}) {
        ASSERT_TRUE(board_with_memories());
        SetUp();
        if (addr != 0xFF) create(addr);
        for (const Routine &r : routines) EXPECT_EQ(r.call(), 1) << r.name << " " << int(addr);
    }
    EXPECT_EQ(ServiceInfo_Set_ALL_Loop_State(nullptr), 1);

    ASSERT_TRUE(board_with_memories());
    SetUp();
    create();
    settle();
    std::memset(bitmap, 0, sizeof bitmap);
    bitmap[5] = 0x40; // the caller's own bits stay
    EXPECT_EQ(ServiceInfo_Get_ALL_Loop_State(bitmap), 0);
    // Loop 13 is byte 1, bit 5, hence 0x20. The routine only adds bits for loops that are on; it
    // clears none, so the caller has to zero the buffer first.
    EXPECT_EQ(bitmap[1], 0x20) << "loop 13 is on";
    EXPECT_EQ(bitmap[5], 0x40);
    EXPECT_EQ(bitmap[0], 0);

    // All loops at once: states and last states, no events, no records, the word packed.
    EXPECT_EQ(ServiceInfo_Set_ALL_Loop_State(set_all), 0);
    NOR_SERVICE_INFO p = svc();
    EXPECT_EQ(p.DevServiceState[0], 1);
    EXPECT_EQ(p.DevServiceState[1], 1);
    EXPECT_EQ(p.DevServiceState[13], 2);
    EXPECT_EQ(p.DevServiceState[63], 1);
    // The last state is written along with the state, which is why the pass below finds no change
    // and queues nothing.
    EXPECT_EQ(p.DevServiceStateLast[63], 1);
    EXPECT_EQ(field(U64COND_EleState_POS), 1);
    EXPECT_EQ(field(U64COND_DndState_POS), 1);
    Dev_Service_Dis(rec);
    EXPECT_TRUE(room_state_records().empty());
    EXPECT_EQ(svc().DevChangeFlag[1], 0);

    // Rent states: exactly one of loops 24..27; 1 and 2 mark the first power-on.
    for (uint8_t rent = 1; rent <= 4; rent++) {
        // Reset for each rent state, so the mark found afterwards comes from this call and not
        // from an earlier one.
        edit([](NOR_SERVICE_INFO &q) { q.is_first_power_on = 0; });
        EXPECT_EQ(ServiceInfo_Set_RoomState(rent), 0);
        for (int k = 0; k < 4; k++) EXPECT_EQ(state(uint8_t(24 + k)), k + 1 == rent ? 1 : 2) << int(rent);
        EXPECT_EQ(svc().is_first_power_on, rent <= 2 ? 1 : 0);
    }
    // An unknown rent state still answers 0, so the caller cannot tell from the result that
    // nothing was set. Loop 27 is on from state 4 before.
    EXPECT_EQ(ServiceInfo_Set_RoomState(5), 0);
    EXPECT_EQ(state(27), 1) << "other values change nothing";

    // Presence ports: port 1 sets the door loop inverted, ports 2..10 loops 31..39, with no
    // event and no record; the word follows at the next packing.
    Dev_Service_Dis(rec);
    Udp_RoomState_Ring_Reset();
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(1, 1), 0);
    EXPECT_EQ(state(12), 2);
    // Ports from 2 up map to loop 29 + port: 2 gives 31, 10 gives 39.
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(2, 1), 0);
    EXPECT_EQ(state(31), 1);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(10, 2), 0);
    EXPECT_EQ(state(39), 2);
    // A port outside 1..10 answers 2 and a state other than 1 or 2 answers 3, different from the 1
    // for a missing device.
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(0, 1), 2);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(11, 1), 2);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(3, 3), 3);
    Dev_Service_Dis(rec);
    EXPECT_TRUE(room_state_records().empty());
    EXPECT_EQ(svc().DevChangeFlag[12], 0);
    // The port calls left nothing for the detector to see, so a change of the plain loop 40 is
    // used to bring on a packing, which carries loop 12's state 2 into the door field.
    ctrl(40, 1);
    Dev_Service_Dis(rec);
    EXPECT_EQ(field(U64COND_DoorState_POS), 2);

    EXPECT_EQ(ServiceInfo_Set_first_power_on(0), 0);
    EXPECT_EQ(svc().is_first_power_on, 0);
    EXPECT_EQ(Service_Loop_State(rec, 31), 1);
    EXPECT_EQ(Service_Loop_State(rec, 64), 0);
    EXPECT_EQ(Service_Loop_State(0, 1), 0);
}
