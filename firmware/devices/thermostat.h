// Thermostats (type 7 on the POLL and ACTIVE ports): the private record of a thermostat
// device, the state word that the rest of the system uses to speak of a thermostat's state,
// and the readers the network layer calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/dev_list.h"

// A thermostat's state, one byte a field.
struct __attribute__((packed)) TemState_Struct {
    uint8_t indoor_t; // indoor temperature, degrees C
    uint8_t set_t;    // set temperature, degrees C
    uint8_t valve;    // 1 open, 0 closed
    uint8_t fan;      // 0 auto, 1 low, 2 middle, 3 high
    uint8_t mode;     // 0 auto, 1 cooling, 2 heating, 3 fan only
    uint8_t on_off;   // 1 on, 0 off
};
static_assert(sizeof(TemState_Struct) == 6, "TemState_Struct layout");

// One byte per field of TemState_Struct.
struct __attribute__((packed)) TemStateCtrlVar_Struct {
    uint8_t TemIndoorCtrlVar;
    uint8_t TemSetTCtrlVar;
    uint8_t TemValveCtrlVar;
    uint8_t TemFanCtrlVar;
    uint8_t TemModeCtrlVar;
    uint8_t TemOnOffCtrlVar;
};
static_assert(sizeof(TemStateCtrlVar_Struct) == 6, "TemStateCtrlVar_Struct layout");

typedef uint16_t TemCond_Struct; // change events, bit by bit

// The private record of a thermostat (after the 50-byte header).
struct __attribute__((packed)) RS485_TEMP_INFO {
    KZR_COMM_RECORD_G comm_record;
    TemState_Struct TemState;         // as the device last reported it
    TemState_Struct TemStateCtrl;     // as the room logic wants it
    TemState_Struct TemStateCtrlLast;
    TemStateCtrlVar_Struct TemStateCtrlFlag;
    TemStateCtrlVar_Struct TemStateCtrlCnt;
    TemCond_Struct TemCondCfg;
    TemCond_Struct TemCondRec;
    uint8_t FanAutoRelay;
    uint8_t FanAutoFlag;
    uint8_t relay_out;
    uint8_t ValveSameFlag;
    uint8_t control_start;
    TemState_Struct TemStateLast;     // as last queued for the server
    TemState_Struct TemKeepState;
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t TemCycleCnt;
    uint8_t TemStateNetFlag;          // server control: 0 none, 1 announced, 2 applied
    uint8_t TemStateNetCnt;           // polls since the server control was announced
    uint16_t TemStateNetState;        // the control word the server announced
    uint32_t inquire_tick;
    uint8_t CardEn;
    uint8_t CardFlag;
    uint8_t CardCnt;
    uint8_t ValveNoExist;
    uint8_t switch_en_flag;
    uint8_t fan_en_flag;
    uint8_t FanStop_Flag;
    uint8_t DevPort;
    uint8_t DevPort_Last;
    uint8_t DevPort_Flag;
    uint8_t inif_flag;
    uint8_t Carbon_Set_Temp;
    uint8_t udp_flag;
    uint32_t udp_tick;
    uint8_t indoor_dec_temp;          // tenths digit of the indoor temperature
};
static_assert(sizeof(RS485_TEMP_INFO) == 117, "RS485_TEMP_INFO layout");
#define RS485_TEMP_INFO_LEN 117u

// The 16-bit state word of a state: indoor and set temperature in 5 bits each (32 reads 0),
// the valve, fan and mode, the power bit.
uint16_t Dev_Temp_State_Data(const TemState_Struct *temp);

// Online state for the PC tool's device-state list: 1 online, 2 offline (0 until the
// driver is built).
uint8_t Get_KZR485_TEMP_Online_Status(uint32_t rec);
