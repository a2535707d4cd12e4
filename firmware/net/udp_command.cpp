#include "net/udp_command.h"

uint8_t Udp_Internal_Device_Control_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_SingleTempCtrl_dis(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_ReadRegister_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_WriteRegister_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_TFTPDNSet_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_TFTPData_Read_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_DayTimeSet_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }

void Udp_Internal_Dev_Control_Processing(void) {}
