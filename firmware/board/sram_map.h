// The SPI SRAM (8 MB) address map: every region of the working store. Each region's
// record format belongs to the module that fills it.
#pragma once

#include <cstdint>

#define SRAM_SIZE 0x800000u
#define SRAM_ADDR_MAX 0x7FFFFFu

// Device lists: list-end addresses (BUS, POLL, ACTIVE, local) and 512-byte record slots.
#define SRAM_Device_List_End_Addr_Base 0x000000u
#define SRAM_BUS_Device_List_End_Addr 0x000000u
#define SRAM_POLL_Device_List_End_Addr 0x000004u
#define SRAM_ACTIVE_Device_List_End_Addr 0x000008u
#define SRAM_NOR_Device_List_End_Addr 0x00000Cu
#define SRAM_Device_List_Start_Addr 0x000100u
#define SRAM_Device_List_End_Addr 0x009FFFu
#define SRAM_Device_Slot_Size 512u

#define SRAM_BUS_N7IO_State_Addr 0x00B000u   // bus I/O module mirror, 6 bytes
#define SRAM_BUS_Music_State_Addr 0x00B006u  // bus music module mirror, 4 bytes
#define SRAM_Reset_Reason_Addr 0x00B015u     // u32

#define SRAM_Relay_Reported_Addr 0x00C000u   // relay bytes last reported, 3 bytes
#define SRAM_PowerChange_Start_Addr 0x00C011u
#define SRAM_PowerChange_End_Addr 0x00C02Bu

#define SRAM_RoomState_WritePtr_Addr 0x00D000u
#define SRAM_RoomState_ReadPtr_Addr 0x00D004u
#define SRAM_RoomState_InFlight_Addr 0x00D008u
#define SRAM_RoomState_Start_Addr 0x00D010u
#define SRAM_RoomState_End_Addr 0x00D7EAu

#define SRAM_DevCtrl_Batch_Addr 0x00D800u    // server device-control batch end pointer
#define SRAM_DevCtrl_Count_Addr 0x00D80Cu
#define SRAM_DevCtrl_Records_Addr 0x00D810u
#define SRAM_DevCtrl_End_Addr 0x00DA0Fu

#define SRAM_Global_Parameters_Addr 0x00E100u // room-state snapshot, 14 bytes
#define SRAM_Launcher_Version_Addr 0x00E800u  // copy of the launcher's text, 20 bytes

// UART frame rings: four 1024-byte slots each.
#define SRAM_UART_Ring_Size 0x1000u
#define SRAM_UART_Slot_Size 1024u
#define SRAM_UART0_RecvBuffer_Start_Addr 0x010000u
#define SRAM_UART0_SendBuffer_Start_Addr 0x011000u
#define SRAM_UART1_RecvBuffer_Start_Addr 0x012000u
#define SRAM_UART1_SendBuffer_Start_Addr 0x013000u
#define SRAM_UART2_RecvBuffer_Start_Addr 0x014000u
#define SRAM_UART2_SendBuffer_Start_Addr 0x015000u
#define SRAM_UART3_RecvBuffer_Start_Addr 0x016000u
#define SRAM_UART3_SendBuffer_Start_Addr 0x017000u

#define SRAM_DevFault_WritePtr_Addr 0x031400u
#define SRAM_DevFault_ReadPtr_Addr 0x031404u
#define SRAM_DevFault_InFlight_Addr 0x031408u
#define SRAM_DevFault_Start_Addr 0x031410u
#define SRAM_DevFault_End_Addr 0x031FFFu

#define SRAM_Presence_Start_Addr 0x03D000u
#define SRAM_Presence_End_Addr 0x04D3FFu

#define SRAM_IAP_APP_Start_Addr 0x050000u    // firmware image staging during a download
#define SRAM_IAP_APP_End_Addr 0x0897FFu
#define SRAM_IAP_Requester_Addr 0x08E600u    // upgrade requester, result flag, reply count
#define SRAM_IAP_NET_UPGRADE_Flag_ADDRESS 0x08E606u  // download result after its reset: 1 LAN, 2 server, 0xFF none
#define SRAM_IAP_UPGRADE_Reply_NUM_ADDRESS 0x08E607u // refused success replies since the network start

#define SRAM_Register_Start_Addr 0x08E900u   // working copy of the register block
#define SRAM_Register_End_Addr 0x08EFFFu

// Event log: control block, then the record ring.
#define SRAM_LOG_Current_Addr 0x090000u      // write pointer
#define SRAM_LOG_TFTP_Read_Addr 0x090004u
#define SRAM_LOG_Flash_Read_Addr 0x090008u
#define SRAM_LOG_Window_Start_Addr 0x09000Cu
#define SRAM_LOG_Window_End_Addr 0x090010u
#define SRAM_LOG_Serial_Number_Addr 0x090014u
#define SRAM_Launcher_Flag_F_Addr 0x090018u
#define SRAM_Launcher_Flag_G_Addr 0x090019u
#define SRAM_Launcher_Debug_Addr 0x09001Au
#define SRAM_Serial_Upgrade_Addr 0x09001Eu
#define SRAM_LOG_DATA_Start_Addr 0x090100u
#define SRAM_LOG_DATA_End_Addr 0x2FFFFFu

#define SRAM_IAP_Logic_Header_Addr 0x390000u // logic-file staging during a download
#define SRAM_IAP_Logic_Data_Addr 0x390200u
#define SRAM_IAP_Logic_End_Addr 0x3FFFFFu

// Action records: 960 slots of 1 KB (the end is the first byte past the area).
#define SRAM_DevAction_List_Start_Addr 0x400000u
#define SRAM_DevAction_List_Size 0x400u
#define SRAM_DevAction_List_End_Addr 0x4F0000u
#define SRAM_VoiceMap_Start_Addr 0x4F0000u
#define SRAM_VoiceMap_End_Addr 0x4F7FFFu
// Delay nodes of 17 bytes (the end is the first byte past the area).
#define SRAM_DevDly_List_Start_Addr 0x4F8000u
#define SRAM_DevDly_List_End_Addr 0x500000u

// Indexes the room logic builds at start-up to find records without walking whole tables;
// rebuilt at every start, nothing reads them afterwards.
#define SRAM_Logic_Index_Start_Addr 0x500000u
#define SRAM_Logic_Index_End_Addr 0x5FFFFFu
