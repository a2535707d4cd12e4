/*
 * Holds the download state shared with the UDP layer and answers each download request with 1
 * without looking at its data. The task and both receive callbacks have empty bodies, so calling
 * them changes no state.
 */
#include "net/tftp.h"

tftp_connection_args *tftp_args = nullptr;
uint8_t Udp_IAP_sta;
uint32_t Udp_Internal_tick;

uint8_t Udp_Internal_IAP(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t UDP_CLOUD_IAP_Cmd(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_Subgroup(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_KZRIAP(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_KZRIAP_Logic(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }

void Internal_TFTP_Task(void) {}
void UDPSocket2_AppCallBack(uint8_t, uint32_t, uint16_t, uint8_t *, uint32_t) {}
void UDPSocket3_AppCallBack(uint8_t, uint32_t, uint16_t, uint8_t *, uint32_t) {}
