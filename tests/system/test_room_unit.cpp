// The first whole-unit room: the firmware boots from the key-panel room's logic file (made
// with the writer from tools/examples/panel_room.toml) with a simulated key panel on the
// ACTIVE line, and its keys are pressed on the wire. Everything is checked where it shows:
// the indicator frames the unit sends on the line, and the rings and the room-state
// snapshot in the SPI SRAM, in virtual time.
//
// The room has no other device, so the only change of the room-state word at this step is
// NeightState: the sleep action's relay output makes it the sleep scene with a night light
// (NeightFlag), and pressing it moves the night-light machine from 2 (where a power-on
// leaves it) to 1. The room-state snapshot, which keeps NeightState, shows it in the SRAM.
// Room power stays off (a power-on without a card), so the backlight stays off throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/snapshot.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "bus/dev_list.h"
#include "ring_readers.h"
#include "room/panel_room.h"
#include "sim_bus.h"
#include "sim_panel.h"

namespace {

constexpr uint64_t S = 1000 * MS;

// The indicator bitmap of an indicator frame (8 indicators: two bitmap bytes).
int bitmap_of(const room::Sent &f) {
    std::vector<bool> on;
    if (!sim::panel_led_frame(f.bytes, room::PANEL_ADDR, &on)) return -1;
    int v = 0;
    for (size_t i = 0; i < on.size() && i < 16; i++) v |= on[i] ? 1 << i : 0;
    return v;
}

class RoomUnit : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        file = room::panel_room_file(&err);
        ASSERT_FALSE(file.empty()) << err;
    }
    void run(uint64_t for_ns) {
        boot.cfg.logic_file = file.data();
        boot.cfg.logic_file_len = file.size();
        boot.cfg.run_for_ns = for_ns;
        ASSERT_EQ(boot.run(room::panel_room_setup, &scenario), 0);
        ASSERT_EQ(boot.result.status, 0);
        ASSERT_EQ(boot.result.boots, 1u);
        frames = room::unit_frames(USART_2);
    }
    // The first frame that ends after t.
    const room::Sent *first_after(uint64_t t) const {
        for (const room::Sent &f : frames)
            if (f.end_ns > t) return &f;
        return nullptr;
    }
    kzlogic::Bytes file;
    UnitBoot boot;
    room::Scenario scenario;
    std::vector<room::Sent> frames;
};

TEST_F(RoomUnit, KeyPressesRunTheirScenesAndTheIndicatorFramesReachThePanel) {
    // Key 1 (reading light), key 2 four times (the walk lights in turn), key 3 (the door light,
    // off two seconds later), key 4 (sleep), then key 1 again with the panel silent.
    scenario.presses = {{1000 * MS, 0}, {1600 * MS, 1}, {2200 * MS, 1}, {2800 * MS, 1}, {3400 * MS, 1},
                        {4000 * MS, 2}, {7000 * MS, 3}, {9000 * MS, 0}};
    scenario.ack_until_ns = 8500 * MS;
    run(10500 * MS);

    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(bitmap_of(frames[0]), 0x40) << "the first frame after start: only the locator of a 6-key panel";
    EXPECT_LT(frames[0].end_ns, 1000 * MS);
    for (const room::Sent &f : frames) EXPECT_GE(bitmap_of(f), 0) << "every frame on the line is an indicator frame";

    struct Step {
        size_t press;
        int bitmap;
    } steps[] = {
        {0, 0x41},                                     // reading light on
        {1, 0x43}, {2, 0x47}, {3, 0x4F}, {4, 0x4D},    // walk 1, 2, 3, then walk 1 off
        {5, 0x5D},                                     // door light on
        {6, 0x4C},                                     // sleep: the reading light off
    };
    for (const Step &s : steps) {
        const uint64_t t = scenario.presses[s.press].t_ns;
        const room::Sent *f = first_after(t);
        ASSERT_NE(f, nullptr) << "press " << s.press;
        EXPECT_EQ(bitmap_of(*f), s.bitmap) << "press " << s.press;
        EXPECT_LT(f->end_ns - t, 100 * MS) << "press " << s.press;
    }
    // The door light goes off on time: two seconds after the press, at the delay task's next
    // visit of its node and the next action of the port.
    const room::Sent *off = first_after(4100 * MS);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(bitmap_of(*off), 0x4D);
    const uint64_t after = off->end_ns - scenario.presses[5].t_ns;
    EXPECT_GE(after, 2000 * MS);
    EXPECT_LT(after, 2100 * MS);

    // Unacknowledged: the frame goes out retry_num (3) times in all, then the panel is offline.
    std::vector<room::Sent> last;
    for (const room::Sent &f : frames)
        if (f.start_ns > 9000 * MS) last.push_back(f);
    ASSERT_EQ(last.size(), 3u);
    for (const room::Sent &f : last) EXPECT_EQ(bitmap_of(f), 0x4D);
    EXPECT_EQ(fault_records(), (std::vector<FaultRec>{{DEV_RS485_SWT, room::PANEL_ADDR, 1, 1}}));

    // Every key event is in the room-state ring, 0-based keys, event 1.
    std::vector<RoomStateRec> want;
    for (const room::Press &p : scenario.presses) want.emplace_back(DEV_RS485_SWT, room::PANEL_ADDR, p.key, 1);
    EXPECT_EQ(roomstate_records(), want);

    // The night-light machine moved from 2 to 1; the snapshot keeps it.
    const uint8_t *snap = hb_sram() + SRAM_Global_Parameters_Addr;
    EXPECT_EQ(snap[0], SNAPSHOT_MAGIC);
    EXPECT_EQ(snap[offsetof(S_Global_Parameters, NeightState)], 1);
    EXPECT_EQ(snap[offsetof(S_Global_Parameters, SleepMode_State)], 1);
    EXPECT_EQ(snap[offsetof(S_Global_Parameters, EleState)], 2);
}

} // namespace
