/*
 * Plays the part of device families for tests: records made here hold slot numbers, which
 * Dev_Fun_Test_Entry turns into functions of TEST_TABLE. A polling or processing call takes its
 * settings from the record's private data, acts on them, writes the counters back and adds to the
 * event log. Settings and counters live in the record, so Test_Dev_Write changes a device between
 * calls. The log, its switch and the list of logic creations are shared by all records.
 */
#include "test_family.h"

#include "test_outputs.h"

#include <cstddef>
#include <cstring>

#include "board/spi_sram.h"
#include "board/uart.h"
#include "bus/dev_fun.h"
#include "bus/port_manage.h"
#include "bus/key_panel.h"
#include "host_board.h"
#include "local/hv_output.h"
#include "logic/dev_registry.h"

namespace {

// Row numbers of TEST_TABLE, whose rows must keep this order: a record stores DEV_FUN_TEST_ID_BASE
// plus one of these.
enum : uint32_t { TF_POLLING = 0, TF_PROCESSING = 1, TF_DATA_PROCESS = 2, TF_OUTPUT_CTRL = 3, TF_COUNT };

std::vector<Test_Event> events;
bool logging = true;

void note(uint32_t rec, uint8_t kind, uint16_t len = 0) {
    if (logging) events.push_back(Test_Event{hb_now_ns(), rec, kind, len});
}

// The fields that decide come first, as a family's task reads them: a device that claims a
// send or sends nothing needs no more of its record, and a refusal needs only its code.
uint8_t test_polling(uint32_t rec) {
    note(rec, TEST_EV_POLL);
    uint8_t mode[2]; // poll_mode, poll_left
    // Both bytes come in one read, so poll_left must stay directly behind poll_mode in the packed
    // struct. The same holds for accept_mode and refuse_code in test_processing.
    Dev_Record_Peek(rec, offsetof(Test_Dev_Private, poll_mode), mode, sizeof mode);
    if (mode[0] == TEST_POLL_CLAIM) return 1;
    // A counted device with nothing left stops here, so the decrement below cannot wrap from 0 to
    // 255.
    if (mode[0] != TEST_POLL_ALWAYS && !(mode[0] == TEST_POLL_COUNTED && mode[1] > 0)) return 0;
    Device_Public_Information_G h;
    Test_Dev_Private p;
    Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    if (p.poll_mode == TEST_POLL_COUNTED) p.poll_left--;
    // Four bits: a new record's first query carries 1, and 15 is followed by 0.
    p.sn = uint8_t((p.sn + 1) & 0x0F);
    uint8_t f[8] = {0, p.sn, TEST_DEV_FRAME_TYPE, h.addr, 8, 0, TEST_DEV_QUERY_CMD, 0};
    KZR_Bus_Frame_Seal(f, sizeof f, PKT_CHKSUM);
    MCU485_SendString(h.port, f, sizeof f);
    note(rec, TEST_EV_SENT);
    // The counters go through a Dev_Online_Track that the call may change. They must be copied
    // back before the record is written, or the count of unanswered sends would be lost.
    Dev_Online_Track t{p.send_cnt, p.offline, p.offline_last};
    KZR_Dev_Offline_Note_Send(h.type, h.addr, p.threshold, &p.comm, &t);
    p.send_cnt = t.send_cnt;
    p.offline = t.offline;
    p.offline_last = t.offline_last;
    Dev_Record_Write(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    return 1;
}

// Returns 0 for an accepted frame, else the record's refuse_code. With refuse_code 0 a refusal
// looks like an acceptance to the caller and can be told apart only in the log.
uint8_t test_processing(uint32_t rec, uint32_t frame_addr, uint16_t len) {
    note(rec, TEST_EV_OFFERED, len);
    uint8_t mode[2]; // accept_mode, refuse_code
    Dev_Record_Peek(rec, offsetof(Test_Dev_Private, accept_mode), mode, sizeof mode);
    bool ok = mode[0] == TEST_ACCEPT_ALL;
    // 64 is the size of f, so the length is checked before the read. TEST_ACCEPT_ALL skips this
    // block and takes a frame without looking at its bytes.
    if (mode[0] == TEST_ACCEPT_OWN && len >= 7 && len <= 64) {
        uint8_t f[64];
        SRAM_DMA_Read_Buff(f, len, frame_addr);
        ok = f[PKT_LEN] == len && KZR_Bus_Frame_Check(f, len, PKT_CHKSUM) && f[PKT_ADD_TO] == 0;
        if (ok) {
            uint8_t addr = 0;
            // The record's address is fetched only for a frame that has passed the length,
            // checksum and destination tests.
            SRAM_DMA_Read_Buff(&addr, 1, rec + DEV_OFF_ADDR);
            ok = f[PKT_ADD_FM] == addr;
        }
    }
    if (!ok) {
        note(rec, TEST_EV_REFUSED, len);
        return mode[1];
    }
    note(rec, TEST_EV_ACCEPTED, len);
    Device_Public_Information_G h;
    Test_Dev_Private p;
    Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    Dev_Online_Track t{p.send_cnt, p.offline, p.offline_last};
    KZR_Dev_Online_Note_Reply(h.type, h.addr, &p.comm, &t);
    p.send_cnt = t.send_cnt;
    p.offline = t.offline;
    p.offline_last = t.offline_last;
    Dev_Record_Write(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    if (p.stop_on_reply && h.port == Bus_port) {
        // The time is stored before the flag, so code that sees the flag finds the time already
        // set.
        BUS485_Info.Bus_Stop_Time = p.stop_ms;
        BUS485_Info.Bus_Stop_Flag = 1;
    }
    return 0;
}

void test_data_process(uint32_t rec) { note(rec, TEST_EV_DATA_PROCESS); }

void test_output_ctrl(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl) {
    (void)in_rec;
    (void)in_loop;
    // note() has no parameters for loop and ctrl, so the event is built here and the switch is
    // tested again.
    if (logging) events.push_back(Test_Event{hb_now_ns(), rec, TEST_EV_OUTPUT_CTRL, 0, loop, ctrl});
}

const Dev_Fun_Entry TEST_TABLE[TF_COUNT] = {
    {DEV_FUN_KIND_POLLING, {.polling = test_polling}},
    {DEV_FUN_KIND_PROCESSING, {.processing = test_processing}},
    {DEV_FUN_KIND_DATA_PROCESS, {.data_process = test_data_process}},
    {DEV_FUN_KIND_OUTPUT_CTRL, {.output_ctrl = test_output_ctrl}},
};

bool logic_create_on = false;
std::vector<Test_Logic_Created> logic_created;

// The payload begins with the declaration itself; what follows it becomes the start of the private
// data. An entry is added to logic_created even when no record could be stored, with rec 0.
void test_logic_create(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len) {
    Device_Public_Information_G h;
    std::memset(&h, 0, sizeof h);
    h.type = dev->type == Dev_BUS_N7IO ? DEV_BUS_N7IO_TYPE : dev->type;
    h.addr = dev->addr;
    h.port = dev->port;
    h.baud = dev->baud;
    h.retry_num = dev->retry;
    h.wait_time = dev->writ_time;
    h.Protocol = dev->version;
    h.DevFunInfo.Dev_Data_Process = Test_Dev_Data_Process_Slot();
    h.DevFunInfo.Dev_Output_Ctrl = Test_Dev_Output_Ctrl_Slot();
    uint8_t priv[DEV_PRIVATE_MAX] = {};
    uint16_t extra = uint16_t(len > LOGICFILE_DEVICE_INFO_LEN ? len - LOGICFILE_DEVICE_INFO_LEN : 0);
    if (extra > DEV_PRIVATE_MAX) extra = DEV_PRIVATE_MAX;
    std::memcpy(priv, payload + LOGICFILE_DEVICE_INFO_LEN, extra);
    // With the 79-byte declaration, a 100-byte payload gives 21 private bytes. An 80-byte one
    // gives 1, raised to 8 for a type with that minimum; the added bytes are 0 because priv starts
    // cleared.
    uint16_t priv_len = extra > Test_Logic_Private_Min(dev->type) ? extra : Test_Logic_Private_Min(dev->type);
    uint32_t rec = 0;
    if (dev->port == Normal_Port) {
        // The append gives back no address, so the end of the list is read beforehand: that is
        // where the new record goes.
        uint32_t end = SRAM_Read_DW(SRAM_NORMAL_Device_List_Addr);
        if (Add_Nor_Device_To_List2(&h, priv, priv_len)) rec = end;
    } else {
        rec = KZR_Bus_Device_Create(&h, priv, priv_len);
    }
    // What a family may read of its tables past a short payload (they fit a frame).
    uint32_t tables = LOGICFILE_DEVICE_INFO_LEN + LOGIC_DEVICE_INPUT_CFG_LEN * uint32_t(dev->input_num) +
                      LOGIC_DEVICE_OUTPUT_NAME_LEN * uint32_t(dev->output_num);
    // Stays true when the payload already covers its tables. The second bound keeps the reads
    // within the largest payload a frame can hold, whatever the counts announce.
    bool zero = true;
    for (uint32_t i = len; i < tables && i < LOGIC_FRAME_MAX - LOGIC_FRAME_HEAD_LEN; i++) zero = zero && payload[i] == 0;
    logic_created.push_back(Test_Logic_Created{dev->port, dev->type, dev->addr, len, rec, zero});
}

} // namespace

Logic_Create_Fn Logic_Create_Test_Entry(uint8_t port, uint8_t type) {
    (void)port;
    (void)type;
    return logic_create_on ? test_logic_create : nullptr;
}

void Test_Logic_Create_Enable(bool on) { logic_create_on = on; }
const std::vector<Test_Logic_Created> &Test_Logic_Creations(void) { return logic_created; }
void Test_Logic_Creations_Clear(void) { logic_created.clear(); }

uint16_t Test_Logic_Private_Min(uint8_t type) {
    switch (type) {
    case DEV_RS485_SWT: return RS485_SWI_INFO_LEN;
    case Dev_Host_HVout: return NOR_HVOUT_INFO_LEN;
    default: return 8;
    }
}

uint32_t Test_Dev_Data_Process_Slot(void) { return DEV_FUN_TEST_ID_BASE + TF_DATA_PROCESS; }
uint32_t Test_Dev_Output_Ctrl_Slot(void) { return DEV_FUN_TEST_ID_BASE + TF_OUTPUT_CTRL; }

namespace {

} // namespace

const Dev_Fun_Entry *Dev_Fun_Test_Entry(uint32_t index) {
    // Indexes from this base up belong to the output operations, whose own table counts from 0.
    if (index >= TEST_OUT_INDEX_BASE) return Test_Out_Entry(index - TEST_OUT_INDEX_BASE);
    return index < TF_COUNT ? &TEST_TABLE[index] : nullptr;
}

uint32_t Test_Dev_Create(const Test_Dev_Setup &s) {
    Device_Public_Information_G h;
    std::memset(&h, 0, sizeof h);
    h.type = TEST_DEV_TYPE;
    h.addr = s.addr;
    h.port = s.port;
    h.baud = s.baud;
    h.retry_num = s.retry_num;
    h.wait_time = s.wait_time;
    h.polling_cf = s.with_polling ? DEV_FUN_TEST_ID_BASE + TF_POLLING : 0;
    h.processing_cf = s.with_processing ? DEV_FUN_TEST_ID_BASE + TF_PROCESSING : 0;
    Test_Dev_Private p;
    // Clears the counters and the sequence number, which the setup does not carry.
    std::memset(&p, 0, sizeof p);
    p.poll_mode = s.poll_mode;
    p.poll_left = s.poll_left;
    p.accept_mode = s.accept_mode;
    p.refuse_code = s.refuse_code;
    p.threshold = s.threshold;
    p.stop_on_reply = s.stop_on_reply;
    p.stop_ms = s.stop_ms;
    return KZR_Bus_Device_Create(&h, reinterpret_cast<uint8_t *>(&p), sizeof p);
}

const std::vector<Test_Event> &Test_Dev_Events(void) { return events; }
void Test_Dev_Events_Clear(void) { events.clear(); }
void Test_Dev_Log_Enable(bool on) { logging = on; }

// Counts since the last clear; calls made while logging was off are not in it.
size_t Test_Dev_Count(uint32_t rec, uint8_t kind) {
    size_t n = 0;
    for (const Test_Event &e : events) n += (e.rec == rec && e.kind == kind) ? 1 : 0;
    return n;
}

// Reads the layout of Test_Dev_Private, so rec should come from Test_Dev_Create; records from
// logic files hold other private data.
Test_Dev_Private Test_Dev_Read(uint32_t rec) {
    Device_Public_Information_G h;
    Test_Dev_Private p;
    Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    return p;
}

void Test_Dev_Write(uint32_t rec, const Test_Dev_Private &p) {
    Device_Public_Information_G h;
    Test_Dev_Private old;
    // Header and private data are written together, so the present header is read to be put back
    // unchanged. The counters in p replace the record's as well: to change one field, start from
    // Test_Dev_Read.
    Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&old), sizeof old);
    Dev_Record_Write(rec, &h, reinterpret_cast<const uint8_t *>(&p), sizeof p);
}
