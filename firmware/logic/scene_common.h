// What the scene output and scene state routines share: one output of an action record
// read by value, the action's name and input, and the device operations of a target
// record, read from its header slot by slot (4 bytes each) instead of the whole header.
#pragma once

#include <cstdint>

struct DEV_ACTION_INFO;

struct Scene_Out {
    uint8_t type;    // target device type, 0 = a scene
    uint8_t addr;
    uint16_t loop;   // from 0 (a scene's number for type 0)
    uint16_t ctrl;   // control state
    uint8_t cont;    // delay count, 0 = immediate
    uint8_t weight;  // delay unit
    uint32_t target; // target record, 0 = none
    uint32_t node;   // delay node, 0 = none
};

// Outputs of a record, never more than the record holds (50).
uint8_t Scene_Out_Count(const DEV_ACTION_INFO *a);
Scene_Out Scene_Out_At(const DEV_ACTION_INFO *a, uint8_t k);
// The action's name as text (33 bytes).
void Scene_Name(const DEV_ACTION_INFO *a, char name[33]);
// Record address of the action's input device, 0 when none.
uint32_t Scene_Input_Rec(const DEV_ACTION_INFO *a);

// Device operation slots of a target record (0 when the record is 0 or has none).
uint32_t Scene_Output_Slot(uint32_t rec);      // Dev_Output_Ctrl
uint32_t Scene_State_Slot(uint32_t rec);       // Dev_Output_Loop_State_Get
uint32_t Scene_Group_Slot(uint32_t rec);       // Dev_Output_Group_Ctrl
uint32_t Scene_Group_State_Slot(uint32_t rec); // Dev_Output_Loop_Group_State_Get_ptr
// Drives one loop of a target through its Dev_Output_Ctrl: 1 when it has one.
uint8_t Scene_Drive(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl);
