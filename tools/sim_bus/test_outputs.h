// Test outputs for the room logic: device operations of test code for any record, so that
// the action engine, the scene outputs and the scene state can be driven against outputs
// of families not built yet (relays, dimmers, services, curtains, music). The state of
// each loop lives in the test (host memory), keyed by record address; every call is
// noted. Attached to a record by writing its operation slots (read-modify-write with a
// fresh check byte); the slots lie in the test range of the function table.
#pragma once

#include <cstdint>
#include <vector>

enum Test_Out_Kind : uint8_t {
    TEST_OUT_SWITCH = 0, // a loop reads back the way it was last given (1 on, 2 off, 6 stop ...)
    TEST_OUT_LEVEL = 1,  // a loop reads back its level: the value of way 1, 0 after way 2
};

// Which operations a record gets.
#define TEST_OUT_OP_CTRL 0x01u        // Dev_Output_Ctrl
#define TEST_OUT_OP_STATE 0x02u       // Dev_Output_Loop_State_Get
#define TEST_OUT_OP_GROUP 0x04u       // Dev_Output_Group_Ctrl
#define TEST_OUT_OP_GROUP_STATE 0x08u // Dev_Output_Loop_Group_State_Get_ptr
#define TEST_OUT_OP_ALL 0x0Fu

void Test_Out_Attach(uint32_t rec, uint8_t kind, uint8_t ops = TEST_OUT_OP_ALL);
void Test_Out_Reset(void); // forgets every device and call

struct Test_Out_Call {
    uint32_t rec;
    char op; // 'C' control, 'G' group control, 'S' loop state, 'R' group state read
    uint32_t in_rec;
    uint16_t in_loop;
    uint16_t loop;   // C, S
    uint16_t ctrl;   // C
    uint32_t mask;   // G, R
    uint8_t mode;    // R
    std::vector<uint16_t> states; // G, R: the 32 states given
};
const std::vector<Test_Out_Call> &Test_Out_Calls(void);
void Test_Out_Calls_Clear(void);
// Calls of one record and kind.
std::vector<Test_Out_Call> Test_Out_Calls_Of(uint32_t rec, char op);
// A loop's state as the device keeps it (what its state operation answers).
uint16_t Test_Out_Loop(uint32_t rec, uint16_t loop);
void Test_Out_Set_Loop(uint32_t rec, uint16_t loop, uint16_t state);

// Index of these operations in the test range (test_family.cpp hands them on).
#define TEST_OUT_INDEX_BASE 0x100u
struct Dev_Fun_Entry;
const Dev_Fun_Entry *Test_Out_Entry(uint32_t index);
