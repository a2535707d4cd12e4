#include "net/udp_report.h"

uint8_t UDP_ActSend_PowerChange_Scan_State(void) { return 0; }
void Udp_Scan_Roomstate(void) {}

uint8_t Udp_Internal_Power_Change_Report_CMD(void) { return 1; }
uint8_t Udp_Internal_RoomState(void) { return 1; }
uint8_t Udp_Internal_Periodic_Report_PackSend(void) { return 1; }
uint8_t Udp_Internal_Reboot_Reason_Report_CMD(void) { return 1; }
uint8_t Udp_Internal_GetRoomRent_CMD(void) { return 1; }
uint8_t Udp_Internal_GetTime_CMD(void) { return 1; }
void Udp_Internal_RoomState_Drop_Batch(void) {}

uint8_t Udp_Internal_Power_Change_Report_Process(const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_RoomState_Process(const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_Periodic_Report_Process(const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_Reboot_Reason_Report_Process(const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_GetRoomRent_Process(const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_GetTime_Process(const uint8_t *, uint16_t) { return 1; }

uint8_t Udp_Internal_RoomRent_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
