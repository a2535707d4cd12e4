// What the room-logic tests share: logic files from the writer stored in the host board's
// flash, the start of the room logic as start-up runs it, and readers of what it built.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "board/checksum.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "local/nor_dev.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/dev_dly.h"
#include "logic/logic_file.h"
#include "logicfile/logic_writer.h"
#include "test_family.h"

constexpr uint32_t LIST_START = 0x100;
constexpr uint32_t SLOT = 512;

// A device declaration.
inline kzlogic::Device decl(uint8_t type, uint8_t addr, uint8_t port, uint8_t version) {
    kzlogic::Device d;
    d.type = type;
    d.addr = addr;
    d.port = port;
    d.version = version;
    d.baud = port == Bus_port ? 115200 : port == Normal_Port ? 0 : 9600;
    d.retry = 3;
    d.wait_ms = 50;
    return d;
}

// An action on a key panel's key (from 1) with device outputs.
inline kzlogic::Action key_action(uint16_t number, uint8_t panel, uint16_t key, uint8_t mode,
                                  std::vector<kzlogic::Output> outputs = {}) {
    kzlogic::Action a;
    a.number = number;
    a.name = "Scene " + std::to_string(number);
    a.in_type = DEV_RS485_SWT;
    a.in_addr = panel;
    a.in_loop = key;
    a.in_event = 1;
    a.mode = mode;
    a.outputs = std::move(outputs);
    return a;
}

inline kzlogic::Output out(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way, uint8_t value = 0, uint8_t delay = 0,
                           uint8_t unit = kzlogic::DELAY_NONE) {
    kzlogic::Output o;
    o.dev_type = type;
    o.dev_addr = addr;
    o.loop = loop;
    o.way = way;
    o.value = value;
    o.delay = delay;
    o.unit = unit;
    return o;
}

inline void store_file(const kzlogic::Bytes &file) { ASSERT_EQ(hb_logic_file_store(file.data(), file.size()), 0); }
inline void store(const kzlogic::Writer &w) { store_file(w.file()); }

// The start-up's order: the information items first (which erase a file whose MD5 fails),
// then the room logic.
inline void start_room_logic() {
    uint8_t item[LogicFile_InfoDetails_Len];
    for (uint8_t sel = 1; sel <= 8; sel++) Read_LogicFile_Information(sel, item);
    KZR_DevAction_AllData_Init();
}

inline std::vector<uint8_t> sram_bytes(uint32_t addr, size_t len) {
    const uint8_t *s = hb_sram();
    return std::vector<uint8_t>(s + addr, s + addr + len);
}
inline std::vector<uint8_t> flash_bytes(uint32_t addr, size_t len) {
    const uint8_t *f = hb_flash();
    return std::vector<uint8_t>(f + addr, f + addr + len);
}

inline uint32_t end_word(uint32_t list) { return sram_dw(4 * list); }
inline uint8_t rec_type(uint32_t rec) { return hb_sram()[rec]; }
inline uint8_t rec_addr(uint32_t rec) { return hb_sram()[rec + 1]; }
inline uint16_t rec_coord(uint32_t rec) { return sram_u16(rec + 14); }
inline uint16_t rec_action_coord(uint32_t rec) { return sram_u16(rec + 16); }

// An action record as stored.
inline DEV_ACTION_INFO action_at(uint16_t n) {
    DEV_ACTION_INFO a;
    std::memcpy(&a, hb_sram() + DevAction_Slot_Addr(n), sizeof a);
    return a;
}

// A test on a fresh board with the time base, UART1 and the test families that take the
// logic file's declarations.
class LogicTest : public BoardTest {
protected:
    // A fresh board again, as SetUp leaves it (for a table of cases in one test).
    void fresh() {
        ASSERT_TRUE(board_with_memories());
        systick_start();
        USART_INIT(USART_1, 512000);
    }
    void SetUp() override {
        BoardTest::SetUp();
        systick_start();
        USART_INIT(USART_1, 512000);
        Dbg_Switch = 0;
        Test_Logic_Create_Enable(true);
        Test_Logic_Creations_Clear();
        Test_Dev_Events_Clear();
    }
    void TearDown() override {
        Test_Logic_Create_Enable(false);
        Dbg_Switch = 0;
    }
    // Debug text of class 3 (logic) while f runs.
    template <typename F> std::string logic_text(F f) {
        pc_link_text();
        Dbg_Switch = 1u << DBG_BIT_LOGIC_STATUS;
        f();
        Dbg_Switch = 0;
        hb_spend(50 * MS);
        return pc_link_text();
    }
};
