// Test families for the bus engine: device records whose polling and processing functions
// are test code, reached through the function table's test range (bus/dev_fun.h), so that
// the port engines can be driven before the real device families exist. Only test and
// tool builds link them.
//
// A test device's polling function sends a query in the short bus-frame layout to its
// address (or nothing, as its poll mode says) and keeps the online convention with its
// threshold; its processing function accepts replies from its address (or everything, or
// nothing) and returns its refusal code otherwise. Every call is counted and logged with
// its time for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/dev_list.h"

#define TEST_DEV_TYPE 0x7Eu      // record type of the test devices
#define TEST_DEV_FRAME_TYPE 0x5Au // device-type byte of their frames
#define TEST_DEV_QUERY_CMD 0x20u

enum Test_Poll_Mode : uint8_t {
    TEST_POLL_NEVER = 0,  // sends nothing (result 0)
    TEST_POLL_ALWAYS = 1, // sends a query at every call
    TEST_POLL_COUNTED = 2, // sends while poll_left > 0
    TEST_POLL_CLAIM = 3,   // answers 1 (sent) without putting a frame on the line: no wire time
};
enum Test_Accept_Mode : uint8_t {
    TEST_ACCEPT_NONE = 0,
    TEST_ACCEPT_OWN = 1, // a good bus frame from the record's address to the unit
    TEST_ACCEPT_ALL = 2,
};

struct __attribute__((packed)) Test_Dev_Private {
    KZR_COMM_RECORD_G comm;
    uint8_t poll_mode;   // Test_Poll_Mode
    uint8_t poll_left;
    uint8_t accept_mode; // Test_Accept_Mode
    uint8_t refuse_code; // result of a refusal
    uint8_t sn;
    uint8_t send_cnt, offline, offline_last;
    uint8_t threshold;   // unanswered sends before offline
    uint8_t stop_on_reply; // an accepted reply asks the BUS port for stop_ms of silence
    uint16_t stop_ms;
};

struct Test_Dev_Setup {
    uint8_t port = Polling_Port;
    uint8_t addr = 1;
    uint32_t baud = 9600;
    uint8_t retry_num = 2;
    uint16_t wait_time = 50;
    uint8_t poll_mode = TEST_POLL_ALWAYS;
    uint8_t poll_left = 0;
    uint8_t accept_mode = TEST_ACCEPT_OWN;
    uint8_t refuse_code = 1;
    uint8_t threshold = 4;
    bool with_polling = true;
    bool with_processing = true;
    uint8_t stop_on_reply = 0;
    uint16_t stop_ms = 0;
};

// Creates the record through KZR_Bus_Device_Create (device_num raised when stored);
// returns its address, or 0.
uint32_t Test_Dev_Create(const Test_Dev_Setup &setup);

enum Test_Event_Kind : uint8_t {
    TEST_EV_POLL,
    TEST_EV_SENT,
    TEST_EV_OFFERED,
    TEST_EV_ACCEPTED,
    TEST_EV_REFUSED,
    TEST_EV_DATA_PROCESS, // the local poll ran the record's Dev_Data_Process
    TEST_EV_OUTPUT_CTRL,  // its Dev_Output_Ctrl was called (loop and ctrl noted)
};
struct Test_Event {
    uint64_t t_ns;
    uint32_t rec;
    uint8_t kind; // Test_Event_Kind
    uint16_t len; // frame length for offers
    uint16_t loop = 0; // output loop of TEST_EV_OUTPUT_CTRL
    uint16_t ctrl = 0; // its control state
};
// Everything the test devices did since the last clear.
const std::vector<Test_Event> &Test_Dev_Events(void);
void Test_Dev_Events_Clear(void);
// Events of one record and kind.
size_t Test_Dev_Count(uint32_t rec, uint8_t kind);
// Private data of a record.
Test_Dev_Private Test_Dev_Read(uint32_t rec);
void Test_Dev_Write(uint32_t rec, const Test_Dev_Private &p);
// 1 while the test devices log their events (the fuzz target turns it off).
void Test_Dev_Log_Enable(bool on);

// ---------------------------------------------------------------- device operations
// Function-table slots of test operations that note their calls: Dev_Data_Process and
// Dev_Output_Ctrl.
uint32_t Test_Dev_Data_Process_Slot(void);
uint32_t Test_Dev_Output_Ctrl_Slot(void);

// ---------------------------------------------------------------- records from logic files
// While enabled, every declaration of the logic file whose family has no creation function
// in this build becomes a test record: the declaration's type (38 stored as the bus I/O
// module's 0xF1), address, port, rate, retries, wait and protocol, both test operations
// above, and as private data the payload bytes after the 79-byte declaration, at least
// Test_Logic_Private_Min(type) bytes (the key panel's and relay view's layouts), at most 462.
// Bus records are created through KZR_Bus_Device_Create, local ones appended with
// Add_Nor_Device_To_List2.
struct Test_Logic_Created {
    uint8_t port, type, addr;
    uint16_t payload_len;
    uint32_t rec;            // 0 when the append refused it
    bool zero_past_payload;  // the bytes its tables announce past the payload read as 0
};
void Test_Logic_Create_Enable(bool on);
// Declarations the test creation was called with, in order.
const std::vector<Test_Logic_Created> &Test_Logic_Creations(void);
void Test_Logic_Creations_Clear(void);
uint16_t Test_Logic_Private_Min(uint8_t type);
