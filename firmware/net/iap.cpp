/*
 * Defines the transfer-job pointer, null until a job exists, and four handlers that ignore their
 * arguments and return a fixed non-zero code.
 */
#include "net/iap.h"

IAPVarTypeStruct *IAPVarTypeStruct_Ptr = nullptr;

#define IAP_REPLY_REFUSED 0xFFu

uint8_t Udp_Internal_ReplyIAP(void) { return IAP_REPLY_REFUSED; }
uint8_t Cloud_Internal_ReplyIAP(void) { return IAP_REPLY_REFUSED; }
uint8_t Udp_Internal_KZRIAPCheck_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_KZRIAPJUMP_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
