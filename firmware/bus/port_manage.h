// The managers of the three bus ports and their set-up. The BUS port (UART3, 115200 baud,
// no direction pin) and the POLL port (UART0, 9600 baud, direction pin PA10) are polled:
// the unit is the only master. The ACTIVE port (UART2, 9600 baud, PA11) listens first,
// since its devices also speak unasked. Every port can be put into pass-through (the PC
// tool's frames are sent on the bus and the answers go back over UDP) or into monitor mode
// (normal operation, every frame also copied to the PC tool) for mode_outtime seconds.
//
// Start-up (the logic-file loader): clear the managers (KZR_Bus_Ports_Clear), build the
// BUS list, KZR_BUS_Port_Setup, POLL list start, POLL list, KZR_POLL_Port_Setup, ACTIVE
// list start, ACTIVE list, KZR_ACTIVE_Port_Setup, local list start. The set-up functions
// set only the port's mode, rate and engine fields and open the UART; they never clear the
// manager, so the device_num counted by the creation functions stays.
//
// baud is the rate the port wants (the served device's, or the PC tool's); the rate its
// UART really runs at is UART_Running_Baud (board/uart.h). Engines and pass-through switch
// the UART whenever the two differ.
#pragma once

#include <cstdint>

// Port modes (port_mode).
#define Port_Normal_Mode 1
#define Port_Passthrough_mode 2
#define Port_Monitoring_mode 3 // normal operation, every frame also copied to the PC tool

// Engine states of the polled ports (BUS_Start, POLL_Start).
enum G_KZR_BUS : uint8_t {
    B_IDLE = 0,
    B_Polling = 1,
    B_Send = 2,
    Change_Dev = 3,
    Read_Dev = 4,
    B_Retry = 5,
    Wait_Reply = 6,
    B_Wait = 7,
    Baud_Wait = 8,
    Baud_Comm = 9,
    Baud_SendWait = 10,
    B_Stop = 11,
};

// ACTIVE engine states (Act_Start).
#define ACT_LISTEN 0
#define ACT_POLL 2
#define ACT_NEXT_DEV 3
#define ACT_BACK_TO_POLLED 4

// Pass-through states (pass_state).
#define PASS_IDLE 0
#define PASS_WAIT_ANSWER 6
#define Passthrough_DataLen_Max 480u

// Waits in ms; each ends when the elapsed time is strictly greater.
#define KZR_BUS485_WaitLdle_Time 20u
#define KZR_BUS485_ChangeBaudWaitTime 10u
#define KZR_BUS485_ChangeBaudSendWaitTime 20u
#define KZR_POLL485_ChangeBaudWaitTime 10u
#define KZR_BUS485_StopTimeAdd 400u
#define KZR_ACT485_IdleListenTime 5u // listening after a poll that sent nothing

#define Bus_Baud 115200u
#define Polling_Baud 9600u
#define Active_Baud 9600u

typedef void (*Port_BaudRateCfg_Fn)(uint32_t baud);

struct __attribute__((packed)) KZR_BUS_Manage_G {
    uint8_t port_mode;
    uint8_t pass_state;
    uint32_t mode_tick;    // SysTick_1s when the PC tool last addressed the port
    uint32_t mode_outtime; // seconds after mode_tick at which a mode other than 1 ends
    uint32_t pass_tick;    // SysTick_1s of the last pass-through send
    uint32_t pass_outtime; // answer wait of that send in s
    uint32_t baud;         // rate the port wants
    Port_BaudRateCfg_Fn BaudRateCfg;
    uint8_t BUS_Start;     // G_KZR_BUS
    uint8_t device_num;    // records in the BUS list
    uint32_t n_list_read_addr; // record being served
    uint32_t Last_list_addr;   // current list position
    uint32_t send_wait;        // SysTick_1ms when the last reply was accepted
    uint8_t Process_Flag;      // reserved
    uint8_t Retry_Flag;        // 1 while a reply is awaited, 0 once one was accepted
    uint32_t change_tick;      // SysTick_1ms of the last rate-change step
    uint8_t n_dev_type;
    uint8_t n_dev_addr;
    uint16_t n_dev_datalen;
    uint32_t n_dev_waittime;
    uint8_t n_retry_num; // resends left
    uint32_t n_polling_cf;
    uint32_t n_processing_cf;
    uint8_t Bus_Stop_Flag;  // set by the bus I/O module: silence after the current reply
    uint32_t Bus_Stop_Time; // length of that silence in ms
};

struct __attribute__((packed)) KZR_POLL_Manage_G {
    uint8_t port_mode;
    uint8_t pass_state;
    uint32_t mode_tick;
    uint32_t mode_outtime;
    uint32_t pass_tick;
    uint32_t pass_outtime;
    uint32_t baud;
    Port_BaudRateCfg_Fn BaudRateCfg;
    uint8_t POLL_Start;
    uint8_t device_num;
    uint32_t n_list_read_addr;
    uint32_t Last_list_addr;
    uint32_t send_wait;
    uint8_t Process_Flag;
    uint8_t Retry_Flag;
    uint32_t change_tick;
    uint8_t n_dev_type;
    uint8_t n_dev_addr;
    uint16_t n_dev_datalen;
    uint32_t n_dev_waittime;
    uint8_t n_retry_num;
    uint32_t n_polling_cf;
    uint32_t n_processing_cf;
};

struct __attribute__((packed)) KZR_ACTIVE_Manage_G {
    uint8_t port_mode;
    uint8_t pass_state;
    uint32_t mode_tick;
    uint32_t mode_outtime;
    uint32_t pass_tick;
    uint32_t pass_outtime;
    uint32_t baud;
    Port_BaudRateCfg_Fn BaudRateCfg;
    uint8_t Act_Start;        // ACT_* state
    uint8_t device_num;       // records in the ACTIVE list, the PC test device included
    uint8_t process_num;      // devices that refused the frame being passed along
    uint32_t list_read_addr;  // record to serve next (KZR_Active_Set_List_Addr), 0 none
    uint32_t n_list_read_addr; // record last polled
    uint32_t Last_list_addr;  // record served now
    uint32_t send_wait;       // listening time after the last poll, ms
    uint8_t Process_Flag;     // reserved
    uint8_t Send_Flag;        // the last poll sent a frame
    uint8_t Retry_Flag;       // 1 while a refused frame is passed along
    uint32_t n_dev_waittime;
    uint8_t n_retry_num;
    uint32_t n_polling_cf;
    uint32_t n_processing_cf;
};

extern KZR_BUS_Manage_G BUS485_Info;    // BUS port, UART3
extern KZR_POLL_Manage_G Poll485_Info;  // POLL port, UART0
extern KZR_ACTIVE_Manage_G Act485_Info; // ACTIVE port, UART2

// SysTick_1ms of the last poll or resend of each engine.
extern uint32_t KZR_BUS_Wait;
extern uint32_t KZR_POLL_Wait;
extern uint32_t KZR_Act_Wait;

// All three managers zeroed.
void KZR_Bus_Ports_Clear(void);
// Port set-up: mode 1, the port's rate and rate-change function, engine state 0 (BUS also
// its list position), and the UART opened at the port's rate.
void KZR_BUS_Port_Setup(void);
void KZR_POLL_Port_Setup(void);
void KZR_ACTIVE_Port_Setup(void);
// Start-up without a logic file: the three managers cleared, the four lists empty and the
// ports set up.
void KZR_Bus_Ports_Start_Empty(void);
